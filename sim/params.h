// A bounds-checked cursor over a request's parameter bytes. Every getter fails instead of
// reading past the end, and once one has failed the cursor stays failed, so a handler reads
// all its fields and checks ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace uhf::sim {

class Params {
 public:
  explicit Params(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t byte() {
    if (!has(1)) return 0;
    return bytes_[at_++];
  }
  // `count` bytes, or an empty span when they are not all there.
  std::span<const uint8_t> bytes(size_t count) {
    if (!has(count)) return {};
    auto out = bytes_.subspan(at_, count);
    at_ += count;
    return out;
  }
  // A Gen2 EBV of one or two bytes (the protocol never carries a third).
  uint32_t ebv() {
    const uint8_t first = byte();
    if ((first & 0x80) == 0) return first;
    const uint8_t second = byte();
    if (second & 0x80) ok_ = false;
    return uint32_t(first & 0x7F) << 7 | (second & 0x7F);
  }
  // A TagIdentity: its length from its first byte.
  std::span<const uint8_t> identity() {
    if (!has(1)) return {};
    return bytes((size_t(bytes_[at_] >> 3) + 1) * 2);
  }
  // The rest of the parameters.
  std::span<const uint8_t> rest() {
    auto out = bytes_.subspan(ok_ ? at_ : bytes_.size());
    at_ = bytes_.size();
    return out;
  }

  size_t remaining() const { return ok_ ? bytes_.size() - at_ : 0; }
  bool ok() const { return ok_; }
  // Every field was there and nothing is left over.
  bool complete() const { return ok_ && at_ == bytes_.size(); }

 private:
  bool has(size_t count) {
    if (ok_ && count <= bytes_.size() - at_) return true;
    ok_ = false;
    return false;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace uhf::sim
