// A pseudo-terminal whose master side the test plays as the reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace uhf::test {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The slave's path, for the library to open.
  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // Reads what the library sent until a whole stuffed frame (start to unescaped end byte)
  // has come, or `timeout` passed; returns the bytes read.
  std::vector<uint8_t> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything that arrives within `wait`.
  std::vector<uint8_t> drain(std::chrono::milliseconds wait);
  void send(const std::vector<uint8_t>& wire);
  // The far side goes away.
  void closeMaster();

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace uhf::test
