// A real mosquitto broker for tests, on an ephemeral loopback port with a generated
// configuration, and a subscriber that records what it receives.
#pragma once

#include <mosquitto.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace uhfd::mqtt::testing {

class Broker {
 public:
  // `persistent`: the broker keeps sessions and queued messages across its own restarts.
  explicit Broker(bool persistent = false);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts the broker (again, on the same port) and waits until it takes connections.
  void start();
  void stop();
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Received {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
  std::optional<std::string> correlation;
};

class Subscriber {
 public:
  // `id` empty: a clean session; otherwise a persistent one under that client id.
  Subscriber(int port, const std::string& filter, const std::string& id = "");
  ~Subscriber();
  // Publishes (MQTT 5) with an optional response topic and correlation data.
  void publish(const std::string& topic, const std::string& payload,
               const std::string& responseTopic = "", const std::string& correlation = "");
  void subscribe(const std::string& filter);
  std::vector<Received> received();
  // Waits until `done(received)` holds or `timeout` passes; returns whether it held.
  bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::milliseconds timeout);
  void clear();

 private:
  static void onMessage(mosquitto*, void*, const mosquitto_message*, const mosquitto_property*);
  static void onConnect(mosquitto*, void*, int, int, const mosquitto_property*);
  mosquitto* mosq_ = nullptr;
  std::vector<std::string> filters_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  bool connected_ = false;
};

}  // namespace uhfd::mqtt::testing
