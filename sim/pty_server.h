// One virtual reader served on a pseudo-terminal: a host opens the slave side like any
// serial port. The reader answers at wire speed for the baud rate the host sets on the
// terminal, and keeps the slave open itself so that hosts can come and go.
#pragma once

#include <cstdio>
#include <string>

#include "sim/raw_pty.h"
#include "sim/sim_options.h"
#include "sim/virtual_reader.h"

namespace uhf::sim {

class PtyServer {
 public:
  explicit PtyServer(const SimOptions& options);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Creates the pseudo-terminal; false (and `error` says why) when it cannot.
  bool open(std::string* error = nullptr);
  // The path a host opens, e.g. /dev/pts/3; empty before open().
  const std::string& slavePath() const { return pty_.slavePath; }
  // Serves until stop(); 0 when stopped, 1 when the terminal failed.
  int run();
  // Ends run() from any thread or from a signal handler.
  void stop();

  // The reader behind the terminal. Touch it only while run() is not running.
  VirtualReader& reader() { return reader_; }

 private:
  void followHostBaud();

  VirtualReader reader_;
  RawPty pty_;
  int wake_[2] = {-1, -1};
};

// Serves one reader with `options` on a new pseudo-terminal until SIGINT or SIGTERM,
// printing the slave path and a newline to `out` once a host can open it. Returns the exit
// status for a program: 0 after a signal, 1 when no terminal could be served.
int servePty(const SimOptions& options, std::FILE* out = stdout);

}  // namespace uhf::sim
