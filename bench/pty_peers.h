// Virtual readers on pseudo-terminals, for measuring the library through its serial bridge
// against real time:
//   SimProcess  the uhf-sim executable in a child process, with the reader's own pacing
//               (its time per request and per tag slot included);
//   WirePeer    a virtual reader that answers at once, behind a UART model that paces both
//               directions at 10 bits a byte, so the only time lost is the host's.
// A pseudo-terminal moves bytes as fast as both ends can, in either direction; a real UART
// does not, which is why the second peer paces the host's requests too.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/raw_pty.h"
#include "sim/sim_options.h"
#include "sim/virtual_reader.h"

namespace uhf::bench {

class SimProcess {
 public:
  // Starts `uhf-sim --pty options`; path() is empty when it could not be started.
  explicit SimProcess(const std::string& options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

class WirePeer {
 public:
  WirePeer(const sim::SimOptions& options, double baud);
  ~WirePeer();
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  // Creates the terminal and starts serving it; false (and `error`) when it cannot.
  bool start(std::string* error = nullptr);
  const std::string& path() const { return pty_.slavePath; }
  // The reader behind the line. Touch it only before start().
  sim::VirtualReader& reader() { return reader_; }

 private:
  void serve();

  sim::VirtualReader reader_;
  uint64_t byteNs_;
  sim::RawPty pty_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace uhf::bench
