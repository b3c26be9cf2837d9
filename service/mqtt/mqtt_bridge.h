// The daemon's side of MQTT: takes every event off the bus into the MQTT client, runs
// commands through the shared dispatcher, and announces drops as `mqtt.dropped` events.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "service/event_bus.h"
#include "service/log.h"
#include "service/mqtt/mqtt_client.h"
#include "service/operations.h"

namespace uhfd::mqtt {

class MqttBridge {
 public:
  // nullptr with `error` when the client cannot be set up.
  static std::unique_ptr<MqttBridge> create(const MqttConfig& config, EventBus& bus,
                                            Operations& operations, Log& log, std::string* error);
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
  MqttBridge(EventBus& bus, Log& log) : bus_(bus), log_(log) {}
  void feed();

  EventBus& bus_;
  Log& log_;
  std::unique_ptr<MqttClient> client_;
  std::thread feeder_;
  std::atomic<bool> stopping_{false};
};

}  // namespace uhfd::mqtt
