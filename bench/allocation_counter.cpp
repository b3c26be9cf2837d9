#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> count{0};
thread_local uint64_t threadCount = 0;
}  // namespace

namespace uhf::bench {
uint64_t allocations() {
  return count.load(std::memory_order_relaxed);
}
uint64_t threadAllocations() {
  return threadCount;
}
}  // namespace uhf::bench

void* operator new(std::size_t size) {
  count.fetch_add(1, std::memory_order_relaxed);
  ++threadCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
