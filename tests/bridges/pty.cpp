#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace uhf::test {

Pty::Pty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  path_ = ::ptsname(master_);
}

Pty::~Pty() {
  closeMaster();
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

std::vector<uint8_t> Pty::readFrame(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::vector<uint8_t> out;
  bool started = false, escaped = false;
  while (Clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&p, 1, int(left.count()) + 1) <= 0 || !(p.revents & POLLIN)) continue;
    uint8_t byte = 0;
    if (::read(master_, &byte, 1) != 1) break;
    out.push_back(byte);
    if (!started) {
      started = byte == 0xAA;
    } else if (escaped) {
      escaped = false;
    } else if (byte == 0xFF) {
      escaped = true;
    } else if (byte == 0x55) {
      break;
    }
  }
  return out;
}

std::vector<uint8_t> Pty::drain(std::chrono::milliseconds wait) {
  std::vector<uint8_t> out;
  pollfd p{master_, POLLIN, 0};
  while (::poll(&p, 1, int(wait.count())) > 0 && (p.revents & POLLIN)) {
    uint8_t buffer[256];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

void Pty::send(const std::vector<uint8_t>& wire) {
  size_t done = 0;
  while (done < wire.size()) {
    const ssize_t n = ::write(master_, wire.data() + done, wire.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("pty write failed");
    done += size_t(n);
  }
}

}  // namespace uhf::test
