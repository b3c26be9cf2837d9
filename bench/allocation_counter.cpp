#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own allocator entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<uint64_t> count{0};
// Plain thread_local storage of a trivial type: reading it allocates nothing.
thread_local uint64_t threadCount = 0;
thread_local bool excluded = false;

void counted() {
  ++threadCount;
  if (!excluded) count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace uhf::bench {
uint64_t allocations() {
  return count.load(std::memory_order_relaxed);
}
uint64_t threadAllocations() {
  return threadCount;
}
void excludeThisThread() {
  excluded = true;
}
}  // namespace uhf::bench

extern "C" {

void* malloc(size_t size) {
  counted();
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  counted();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  counted();
  return __libc_realloc(p, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  counted();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  counted();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
