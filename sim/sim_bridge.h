// The in-process transport to a virtual reader: the Bridge behind a "sim" locator. Instant
// readers run on a virtual clock (a read that has nothing to deliver moves time on by the
// read time-out, so time-outs cost nothing); paced readers run on the monotonic clock and
// deliver each byte when it has crossed the wire at the configured baud rate. A paced
// bridge's transmitter sends the host's bytes at that rate too, and a transmit flush drops
// those it has not begun to send, as the chip's purge does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "link/bridge.h"
#include "sim/virtual_reader.h"

namespace uhf::sim {

class SimBridge : public Bridge {
 public:
  explicit SimBridge(const SimOptions& options = {});
  // A reader set up by the text after "sim:"; null (and `error` says why) when the text is
  // not understood or its state file cannot be loaded. With a state file, the reader's
  // state is written back to it when the bridge closes.
  static std::unique_ptr<SimBridge> open(std::string_view options, std::string* error = nullptr);
  ~SimBridge() override;
  // Why open() refuses `options`, in words for a user; empty when it would open. Reads the
  // state file, if any, and writes nothing.
  static std::string refusal(std::string_view options);

  VirtualReader& reader() { return reader_; }
  // A device that fails every operation from now on (or no longer).
  void setFailing(bool failing) { failing_ = failing; }
  // The device is gone: every operation reports it.
  void unplug() { gone_ = true; }

  int setUartConfig(uint32_t baud, int dataBits, int parity, int stopBits, int flow) override;
  int setTimeouts(uint32_t readMs, uint32_t writeMs) override;
  int flushBuffers(bool transmit, bool receive) override;
  int write(const uint8_t* bytes, uint32_t count, uint32_t* written) override;
  int read(uint8_t* bytes, uint32_t count, uint32_t* got) override;
  uint32_t tickMs() override { return uint32_t(nowUs() / 1000); }
  void sleepMs(uint32_t ms) override;

 private:
  uint64_t nowUs() const;
  // Waits until `untilUs` (virtual time just jumps there).
  void waitUntil(uint64_t untilUs);
  int refusal() const;
  // Hands the reader every host byte whose turn on the line has come by now.
  void transmitDue();

  VirtualReader reader_;
  std::string statePath_;  // set once the state was loaded (or found missing)
  bool paced_;
  bool failing_;
  bool gone_ = false;
  uint32_t readTimeoutMs_ = 2000;
  uint64_t virtualUs_ = 1'000'000;
  // Host bytes not yet on the line, each with the moment it starts crossing (paced only).
  std::deque<std::pair<uint8_t, uint64_t>> transmit_;
  uint64_t transmitFreeUs_ = 0;
  uint64_t epochNs_;  // CLOCK_MONOTONIC at construction: a paced reader's time 1 s
};

}  // namespace uhf::sim
