// A serial port or pseudo-terminal as a Bridge, over POSIX termios.
//
// Written bytes wait in a pending buffer and go out in one write(2) at the next operation
// that is not a write, so a frame costs one system call, not one per byte. Reads fill a
// receive buffer with what has arrived and serve bytes from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "link/bridge.h"

namespace uhf {

class SerialBridge final : public Bridge {
 public:
  // Opens `path` exclusively, in raw mode, 8N1 without flow control; null when it is not a
  // terminal device, cannot be opened, or another handle holds it.
  static std::unique_ptr<SerialBridge> open(std::string_view path);
  ~SerialBridge() override;

  int setUartConfig(uint32_t baud, int dataBits, int parity, int stopBits, int flow) override;
  int setTimeouts(uint32_t readMs, uint32_t writeMs) override;
  int flushBuffers(bool transmit, bool receive) override;
  int write(const uint8_t* bytes, uint32_t count, uint32_t* written) override;
  int read(uint8_t* bytes, uint32_t count, uint32_t* got) override;
  void sleepMs(uint32_t ms) override;

  // System calls made on the device so far, to see coalescing and buffering at work.
  uint64_t writeCalls() const { return writeCalls_; }
  uint64_t readCalls() const { return readCalls_; }

 private:
  explicit SerialBridge(int fd) : fd_(fd) {}

  // Sends the pending bytes. They are dropped when they cannot all go out.
  int push();
  // Waits up to the read time-out for bytes and takes what has arrived.
  int fill();
  // A failed system call as a bridge result; a vanished device stays gone.
  int failure(int error);

  static constexpr size_t kPendingCapacity = 4096;  // a whole stuffed 2048-byte frame
  static constexpr size_t kInboxCapacity = 4096;

  int fd_;
  bool gone_ = false;
  uint32_t readTimeoutMs_ = 2000;
  uint32_t writeTimeoutMs_ = 2000;
  uint64_t writeCalls_ = 0;
  uint64_t readCalls_ = 0;
  size_t pendingSize_ = 0;
  size_t inboxStart_ = 0;
  size_t inboxEnd_ = 0;
  uint8_t pending_[kPendingCapacity];
  uint8_t inbox_[kInboxCapacity];
};

}  // namespace uhf
