#include "broker.h"

#include <arpa/inet.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace uhfd::mqtt::testing {

namespace {

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Broker::Broker(bool persistent) {
  char pattern[] = "/tmp/uhfd-broker-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  port_ = freePort();
  {
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         // run as whoever runs the test, so it can write in the test's own folder
         << "user " << (::getpwuid(::getuid()) ? ::getpwuid(::getuid())->pw_name : "root") << "\n"
         << "persistence " << (persistent ? "true" : "false") << "\n"
         << "persistence_location " << dir_ << "/\n"
         << "max_queued_messages 0\n"
         << "log_dest file " << dir_ << "/broker.log\n";
  }
  start();
}

Broker::~Broker() {
  stop();
  std::filesystem::remove_all(dir_);
}

void Broker::start() {
  if (pid_ > 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
    std::string conf = dir_ + "/mosquitto.conf";
    ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    if (accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  throw std::runtime_error("mosquitto did not start");
}

void Broker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Subscriber::Subscriber(int port, const std::string& filter, const std::string& id) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), id.empty(), this);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(mosq_, &Subscriber::onMessage);
  mosquitto_connect_v5_callback_set(mosq_, &Subscriber::onConnect);
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!filter.empty()) filters_.push_back(filter);
  mosquitto_property* props = nullptr;
  if (!id.empty()) mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
  if (mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 30, nullptr, props) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("subscriber cannot connect");
  mosquitto_property_free_all(&props);
  mosquitto_loop_start(mosq_);
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connected_; }))
    throw std::runtime_error("subscriber not connected");
  // Let the SUBACK come back before the test goes on.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void Subscriber::onConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
  auto* s = static_cast<Subscriber*>(self);
  if (rc != 0) return;
  for (const auto& f : s->filters_)
    mosquitto_subscribe_v5(m, nullptr, f.c_str(), 1, 0, nullptr);
  std::lock_guard lock(s->mutex_);
  s->connected_ = true;
  s->changed_.notify_all();
}

void Subscriber::onMessage(mosquitto*, void* self, const mosquitto_message* m,
                           const mosquitto_property* props) {
  auto* s = static_cast<Subscriber*>(self);
  Received r;
  r.topic = m->topic;
  r.payload.assign(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
  r.qos = m->qos;
  r.retain = m->retain;
  void* data = nullptr;
  uint16_t len = 0;
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
    r.correlation = std::string(static_cast<const char*>(data), len);
    free(data);
  }
  std::lock_guard lock(s->mutex_);
  s->received_.push_back(std::move(r));
  s->changed_.notify_all();
}

void Subscriber::subscribe(const std::string& filter) {
  filters_.push_back(filter);
  mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, 0, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void Subscriber::publish(const std::string& topic, const std::string& payload,
                         const std::string& responseTopic, const std::string& correlation) {
  mosquitto_property* props = nullptr;
  if (!responseTopic.empty())
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
  if (!correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<uint16_t>(correlation.size()));
  mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                       payload.data(), 1, false, props);
  mosquitto_property_free_all(&props);
}

std::vector<Received> Subscriber::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void Subscriber::clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool Subscriber::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

}  // namespace uhfd::mqtt::testing
