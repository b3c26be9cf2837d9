// Big-endian bit fields over a byte string, as EPC and TID memory lay them out: bit 0 is the
// most significant bit of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace uhf::epc {

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] size_t position() const { return position_; }
  [[nodiscard]] size_t size() const { return bytes_.size() * 8; }
  [[nodiscard]] size_t left() const { return size() - position_; }

  // Up to 64 bits; the caller checks left() first. Reading past the end yields zero bits.
  uint64_t read(unsigned count) {
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i)
      value = (value << 1) | bit(position_++);
    return value;
  }

  // Whether every bit from the current position to the end is zero.
  [[nodiscard]] bool restIsZero() const {
    for (size_t p = position_; p < size(); ++p)
      if (bit(p)) return false;
    return true;
  }

 private:
  [[nodiscard]] unsigned bit(size_t p) const {
    if (p >= size()) return 0;
    return (bytes_[p / 8] >> (7 - p % 8)) & 1u;
  }
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

class BitWriter {
 public:
  // `count` may pass 64 (zero padding of a text field): the bits above 63 are zero.
  void write(uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;)
      push(i < 64 ? (value >> i) & 1u : 0u);
  }
  [[nodiscard]] size_t size() const { return bits_; }
  // The bits written, zero-padded to a whole number of 16-bit words.
  std::vector<uint8_t> words() {
    while (bits_ % 16 != 0)
      push(0);
    return bytes_;
  }

 private:
  void push(unsigned bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80u >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

}  // namespace uhf::epc
