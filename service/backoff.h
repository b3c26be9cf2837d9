// Capped exponential back-off: the first delay, then twice the last, never above the cap.
#pragma once

#include <algorithm>
#include <cstdint>

namespace uhfd {

class Backoff {
 public:
  Backoff(int64_t firstMs, int64_t capMs) : first_(firstMs), cap_(std::max(capMs, firstMs)) {}
  // The delay before the next attempt.
  int64_t next() {
    last_ = last_ == 0 ? first_ : std::min(last_ * 2, cap_);
    return last_;
  }
  void reset() { last_ = 0; }
  [[nodiscard]] int64_t last() const { return last_; }

 private:
  int64_t first_;
  int64_t cap_;
  int64_t last_ = 0;
};

}  // namespace uhfd
