// One virtual reader served on a pseudo-terminal: a host opens the slave side like any
// serial port. The reader answers at wire speed for the baud rate the host sets on the
// terminal, and keeps the slave open itself so that hosts can come and go.
//
// A host that dies while it holds the terminal (SIGKILL, a broken pipe) leaves the terminal's
// exclusive flag set, which would lock every later host out. The server notices that the
// flag is set while nobody holds the port's lock any more (a live host opened through the
// library holds both), clears the flag, forgets a half-received request, stops a running
// stream and waits for the next host.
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
  // Hosts that went away without closing the port properly, so far.
  size_t hangUps() const { return hangUps_; }

 private:
  void followHostBaud();
  // Whether the last host has gone, leaving the exclusive flag behind; then cleans up.
  void checkHostGone();

  VirtualReader reader_;
  RawPty pty_;
  int wake_[2] = {-1, -1};
  uint64_t nextCheckNs_ = 0;
  size_t hangUps_ = 0;
};

// How servePty runs.
struct ServeSettings {
  // Keep a symbolic link here to the terminal while serving (like /dev/serial/by-id), made
  // atomically and removed at exit; empty for none.
  std::string linkPath;
};

// Serves one reader with `options` on a new pseudo-terminal until SIGINT, SIGTERM or SIGHUP,
// printing the slave path and a newline to `out` once a host can open it. Returns the exit
// status for a program: 0 after a signal, 1 when no terminal could be served (or the link
// could not be made; `errors` says why).
int servePty(const SimOptions& options, std::FILE* out = stdout, const ServeSettings& settings = {},
             std::FILE* errors = stderr);

}  // namespace uhf::sim
