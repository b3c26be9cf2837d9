// Counters the daemon exports at /metrics in the Prometheus text format. Plain atomics,
// bumped from any thread; the HTTP front renders them with the bus's and workers' gauges.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace uhfd {

struct Metrics {
  std::atomic<uint64_t> tagReads{0};      // tag replies taken from inventories
  std::atomic<uint64_t> exchanges{0};     // requests handed to readers (commands and rounds)
  std::atomic<uint64_t> reconnects{0};    // successful opens after a loss
  std::atomic<uint64_t> httpRequests{0};  // requests answered by the HTTP front
  std::atomic<uint64_t> httpErrors{0};    // of which 4xx/5xx
  std::atomic<uint64_t> streamClients{0};
  std::atomic<uint64_t> streamOverflows{0};
  // Link errors by cause, indexed by uhf::LinkCause (0 unused).
  std::array<std::atomic<uint64_t>, 9> linkErrors{};
};

}  // namespace uhfd
