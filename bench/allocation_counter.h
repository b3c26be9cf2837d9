// Counts heap allocations made by this process: malloc, calloc, realloc, aligned_alloc,
// posix_memalign and memalign are replaced (operator new goes through malloc), so every
// thread's allocations are counted, the library's own and any a C++ runtime makes for it.
// Threads that play a peer in the benchmark process mark themselves as uncounted.
#pragma once

#include <cstdint>

namespace uhf::bench {

// Allocations since the program started, in every counted thread.
uint64_t allocations();
// Allocations made by the calling thread.
uint64_t threadAllocations();
// The calling thread's allocations are left out of allocations() from now on (a peer thread
// serving the library's handle, which is not the host's cost).
void excludeThisThread();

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
