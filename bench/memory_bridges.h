// Bridges that live in memory, for measuring the library alone: a loopback that hands back
// what was written, and a replay peer that answers every request with one fixed reply.
// Neither allocates after construction.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "link/bridge.h"

namespace uhf::bench {

class LoopbackBridge : public Bridge {
 public:
  explicit LoopbackBridge(size_t capacity = 8192) : buffer_(capacity) {}
  DeviceHandle handle() const { return lent_.get(); }
  int setUartConfig(uint32_t, int, int, int, int) override { return kBridgeOk; }
  int setTimeouts(uint32_t, uint32_t) override { return kBridgeOk; }
  int flushBuffers(bool, bool receive) override {
    if (receive) head_ = tail_ = 0;
    return kBridgeOk;
  }
  int write(const uint8_t* bytes, uint32_t count, uint32_t* written) override {
    if (tail_ + count > buffer_.size()) return kBridgeIoError;
    std::memcpy(buffer_.data() + tail_, bytes, count);
    tail_ += count;
    *written = count;
    ++writes_;
    return kBridgeOk;
  }
  int read(uint8_t* bytes, uint32_t count, uint32_t* got) override {
    const size_t n = count < tail_ - head_ ? count : tail_ - head_;
    std::memcpy(bytes, buffer_.data() + head_, n);
    head_ += n;
    *got = uint32_t(n);
    return n > 0 ? kBridgeOk : kBridgeTimeout;
  }
  uint32_t tickMs() override { return 0; }
  void sleepMs(uint32_t) override {}
  uint64_t writes() const { return writes_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t head_ = 0;
  size_t tail_ = 0;
  uint64_t writes_ = 0;
  LentHandle lent_{*this};
};

// Every write (after a flush) re-arms the same reply: bytes as on the wire, stuffed.
class ReplayBridge : public Bridge {
 public:
  explicit ReplayBridge(std::vector<uint8_t> wireReply) : reply_(std::move(wireReply)) {}
  DeviceHandle handle() const { return lent_.get(); }
  int setUartConfig(uint32_t, int, int, int, int) override { return kBridgeOk; }
  int setTimeouts(uint32_t, uint32_t) override { return kBridgeOk; }
  int flushBuffers(bool, bool) override {
    position_ = 0;
    return kBridgeOk;
  }
  int write(const uint8_t*, uint32_t count, uint32_t* written) override {
    *written = count;
    sent_ += count;
    return kBridgeOk;
  }
  int read(uint8_t* bytes, uint32_t count, uint32_t* got) override {
    const size_t left = reply_.size() - position_;
    const size_t n = count < left ? count : left;
    std::memcpy(bytes, reply_.data() + position_, n);
    position_ += n;
    *got = uint32_t(n);
    return n > 0 ? kBridgeOk : kBridgeTimeout;
  }
  uint32_t tickMs() override { return 0; }
  void sleepMs(uint32_t) override {}
  uint64_t sent() const { return sent_; }
  size_t replySize() const { return reply_.size(); }

 private:
  std::vector<uint8_t> reply_;
  size_t position_ = 0;
  uint64_t sent_ = 0;
  LentHandle lent_{*this};
};

}  // namespace uhf::bench
