#include "service/daemon.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace uhfd {

namespace {
std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}
}  // namespace

Daemon::Daemon(Config config, Log& log) : config_(std::move(config)), log_(log) {}

Daemon::~Daemon() {
  stop();
}

bool Daemon::validate(std::string& error) const {
  if (config_.readers.empty()) {
    error = "no reader configured (--reader LOCATOR or [[reader]] in the config file)";
    return false;
  }
  for (const std::string* file : {&config_.tlsCert, &config_.tlsKey})
    if (!file->empty() && !std::ifstream(*file)) {
      error = "cannot read " + *file;
      return false;
    }
  if (!config_.webRoot.empty() && !std::filesystem::is_directory(config_.webRoot)) {
    error = "web root " + config_.webRoot + " is not a folder";
    return false;
  }
  return true;
}

int Daemon::check() {
  std::string error;
  if (!validate(error)) {
    log_.error(error);
    return 2;
  }
  std::printf("uhfd: configuration OK: %zu reader(s), listen %s:%d%s\n", config_.readers.size(),
              config_.listenHost.c_str(), config_.port, config_.tlsCert.empty() ? "" : ", TLS");
  return 0;
}

bool Daemon::start() {
  std::string error;
  if (!validate(error)) {
    log_.error(error);
    return false;
  }
  std::string token;
  if (config_.token) {
    token = *config_.token;
  } else {
    bool created = false;
    std::optional<std::string> t = loadOrCreateToken(config_.tokenFile, error, &created);
    if (!t) {
      log_.error(error);
      return false;
    }
    token = *t;
    if (created) log_.notice("created the API token in " + config_.tokenFile);
  }
  if (!isLoopback(config_.listenHost) && config_.tlsCert.empty())
    log_.warning("listening beyond loopback without TLS: the token crosses the network in clear");

  bus_ = std::make_unique<EventBus>(hostName(), config_.ringSize);
  std::vector<ReaderWorker*> workers;
  for (const ReaderConfig& r : config_.readers) {
    workers_.push_back(std::make_unique<ReaderWorker>(r, *bus_, metrics_));
    workers.push_back(workers_.back().get());
  }
  Operations::Limits limits;
  limits.callTimeout = std::chrono::milliseconds(config_.callTimeoutMs);
  limits.maxFirmwareBytes = config_.maxFirmware;
  operations_ = std::make_unique<Operations>(workers, *bus_, limits);
  http_ = std::make_unique<HttpServer>(config_, token, *bus_, *operations_, metrics_, log_);
  if (!http_->bind()) return false;
  for (auto& w : workers_)
    w->start();
  serving_ = std::thread([this] { http_->serve(); });
  const char* scheme = config_.tlsCert.empty() ? "http" : "https";
  const std::string host = config_.listenHost.find(':') != std::string::npos
                               ? "[" + config_.listenHost + "]"
                               : config_.listenHost;
  log_.plain(std::string("uhfd: listening on ") + scheme + "://" + host + ":" +
             std::to_string(http_->port()));
  if (config_.hotplug) {
    hotplug_ = std::make_unique<Hotplug>(workers, log_);
    if (!hotplug_->start()) hotplug_.reset();
  }
  return true;
}

void Daemon::stop() {
  if (http_) http_->stop();
  if (serving_.joinable()) serving_.join();
  if (hotplug_) hotplug_->stop();
  for (auto& w : workers_)
    w->stop();
}

}  // namespace uhfd
