// A pseudo-terminal for serving a reader on: the master side we read and write, and our own
// hold on the slave, raw from the start so that no byte is ever cooked, which also keeps the
// terminal up between hosts and lets us see the settings a host makes.
#pragma once

#include <string>

namespace uhf::sim {

struct RawPty {
  RawPty() = default;
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;
  ~RawPty();

  // Creates the pair (raw, 115200 baud until a host sets another rate) and a non-blocking
  // master. False, with `error` saying which step failed and why, when it cannot.
  bool open(std::string* error);

  int master = -1;
  int slave = -1;
  std::string slavePath;  // what a host opens, e.g. /dev/pts/3
};

// Closes `fd` if open and marks it closed.
void closeFd(int& fd);

}  // namespace uhf::sim
