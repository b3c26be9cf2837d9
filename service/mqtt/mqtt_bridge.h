// The daemon's side of MQTT: takes every event off the bus into the MQTT client, runs
// commands through the shared dispatcher, and announces drops as `mqtt.dropped` events.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "service/event_bus.h"
#include "service/log.h"
#include "service/metrics.h"
#include "service/mqtt/mqtt_client.h"
#include "service/operations.h"

namespace uhfd::mqtt {

class MqttBridge {
 public:
  // nullptr with `error` when the client cannot be set up.
  // `metrics` (may be null) gets the client's figures about once a second.
  static std::unique_ptr<MqttBridge> create(const MqttConfig& config, EventBus& bus,
                                            Operations& operations, Log& log, Metrics* metrics,
                                            std::string* error);
  ~MqttBridge();
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Subscribes to the bus (from the first event still in its ring, so nothing published
  // before start is missed) and connects.
  void start();
  // Sends what it can within a short grace period, then disconnects.
  void stop();

  [[nodiscard]] ClientStats stats() const { return client_->stats(); }

 private:
  MqttBridge(EventBus& bus, Log& log, Metrics* metrics) : bus_(bus), log_(log), metrics_(metrics) {}
  void feed();
  void updateMetrics();

  EventBus& bus_;
  Log& log_;
  Metrics* metrics_;
  std::unique_ptr<MqttClient> client_;
  std::thread feeder_;
  std::atomic<bool> stopping_{false};
};

}  // namespace uhfd::mqtt
