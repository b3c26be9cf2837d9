// Counts heap allocations made by this process, through a replaced global operator new.
#pragma once

#include <cstdint>

namespace uhf::bench {

// Allocations since the program started.
uint64_t allocations();
// Allocations made by the calling thread, for measuring a host thread while peers run beside it.
uint64_t threadAllocations();

// Heap allocations per call of `call`, over a fixed run outside any timing loop, so that the
// benchmark framework's own allocations are not counted. Fails (returns -1) when a call does.
template <typename Call>
double allocationsPerCall(Call&& call, int runs = 1000) {
  call();  // first-use set-up (a thread_local, a static) is not the exchange's cost
  const uint64_t before = allocations();
  for (int i = 0; i < runs; ++i) {
    if (!call()) return -1;
  }
  return double(allocations() - before) / runs;
}

}  // namespace uhf::bench
