// A reader worker on the in-process virtual reader, on a virtual clock the test moves, with
// the events it publishes collected.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "link/bridge.h"
#include "service/reader_worker.h"
#include "sim/sim_bridge.h"

namespace uhfd::test {

class WorkerFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kWallEpochMs = 1'798'048'800'000;  // 2026-12-23T18:00:00Z

  // Opens `config.locator` for real (or `instead`, whatever the locator says), unless
  // failures are still due; keeps the bridge.
  ReaderWorker::Opener opener(std::string instead = {}) {
    return [this, instead](const ReaderConfig& c) {
      ++opens;
      if (failOpens > 0) {
        --failOpens;
        throw uhf::OpenError(c.locator, "not there");
      }
      uhf::Reader reader(instead.empty() ? c.locator : instead);
      bridge = dynamic_cast<uhf::sim::SimBridge*>(uhf::bridgeOf(reader.handle()));
      return reader;
    };
  }

  ReaderConfig config(std::string locator, std::optional<InventoryConfig> inventory) {
    ReaderConfig c;
    c.id = "r0";
    c.locator = std::move(locator);
    c.inventory = inventory;
    c.reconnectMinMs = 2;  // real milliseconds: the back-off waits on the real clock
    c.reconnectMaxMs = 8;
    return c;
  }

  void makeWorker(ReaderConfig c, std::string instead = {}) {
    sub = bus.subscribe({}, 1'000'000);
    WorkerClocks clocks{[this] { return now.load(); },
                        [this] { return kWallEpochMs + now.load(); }};
    worker = std::make_unique<ReaderWorker>(std::move(c), bus, metrics, opener(instead), clocks);
  }
  void startWorker(ReaderConfig c) {
    makeWorker(std::move(c));
    worker->start();
  }

  void TearDown() override {
    if (worker) worker->stop();
  }

  // Collects events until `count` of `type` came (in all since the start), or fails after a
  // generous real-time bound.
  std::vector<nlohmann::json> waitFor(const std::string& type, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<nlohmann::json> hits;
      for (const auto& e : events)
        if (e["type"] == type) hits.push_back(e);
      if (hits.size() >= count) return hits;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "waited in vain for " << count << " " << type;
        return hits;
      }
      if (EventPtr e = sub->pop(std::chrono::milliseconds(50)))
        events.push_back(nlohmann::json::parse(e->json));
    }
  }
  size_t countOf(const std::string& type) {
    while (EventPtr e = sub->pop(std::chrono::milliseconds(0)))
      events.push_back(nlohmann::json::parse(e->json));
    size_t n = 0;
    for (const auto& e : events)
      n += e["type"] == type;
    return n;
  }
  // Runs `f` on the worker thread (the only one that may touch the virtual reader).
  template <class F>
  nlohmann::json onWorker(F f) {
    return worker
        ->submit([f](uhf::Reader& r) {
          f(r);
          return nlohmann::json::object();
        })
        .get();
  }
  // Keeps the worker busy with one request until `release` is set; the request answers 1.
  std::future<nlohmann::json> holdWorker(std::atomic<bool>& release) {
    return worker->submit([&release](uhf::Reader&) {
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return nlohmann::json(1);
    });
  }
  // Waits until the worker has run `rounds` more inventory rounds.
  void letRoundsRun(uint64_t rounds) {
    const uint64_t target = metrics.exchanges + rounds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (metrics.exchanges < target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(metrics.exchanges, target);
  }

  std::atomic<int64_t> now{1'000};
  EventBus bus{"test-host", 100000, [this] { return kWallEpochMs + now.load(); }};
  Metrics metrics;
  std::shared_ptr<Subscription> sub;
  std::unique_ptr<ReaderWorker> worker;
  std::vector<nlohmann::json> events;
  std::atomic<int> failOpens{0};
  std::atomic<int> opens{0};
  uhf::sim::SimBridge* bridge = nullptr;  // touched on the worker thread only
};

}  // namespace uhfd::test
