#include "sim/raw_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace uhf::sim {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

RawPty::~RawPty() {
  closeFd(master);
  closeFd(slave);
}

bool RawPty::open(std::string* error) {
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return fail("posix_openpt");
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail("grantpt/unlockpt");
  const char* name = ::ptsname(master);
  if (name == nullptr) return fail("ptsname");
  slavePath = name;
  slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return fail("open slave");
  termios raw{};
  if (::tcgetattr(slave, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B115200);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return true;
}

}  // namespace uhf::sim
