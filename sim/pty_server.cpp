#include "sim/pty_server.h"

#include "sim/reader_state.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace uhf::sim {
namespace {

// How long the loop sleeps at most while nothing is due; stop() wakes it at once anyway.
constexpr uint64_t kIdleWaitNs = 50'000'000;
// How long a write waits for a terminal that nobody drains before the bytes are let go.
constexpr int kFullTerminalWaitMs = 50;
// How often the server looks for a host that went away.
constexpr uint64_t kHangUpCheckNs = 20'000'000;

uint64_t steadyNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

timespec spanOf(uint64_t ns) {
  return {time_t(ns / 1'000'000'000ull), long(ns % 1'000'000'000ull)};
}

uint32_t baudOf(speed_t speed) {
  switch (speed) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    case B460800:
      return 460800;
    case B921600:
      return 921600;
    default:
      return 0;  // not a rate the reader paces at: keep the last one
  }
}

}  // namespace

PtyServer::PtyServer(const SimOptions& options) : reader_(options) {
  reader_.setPaced(true);
}

PtyServer::~PtyServer() {
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

bool PtyServer::open(std::string* error) {
  if (!pty_.open(error)) return false;
  if (::pipe(wake_) != 0) {
    if (error != nullptr) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : wake_)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void PtyServer::stop() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
  }
}

void PtyServer::followHostBaud() {
  termios settings{};
  if (::tcgetattr(pty_.slave, &settings) != 0) return;
  if (const uint32_t baud = baudOf(::cfgetospeed(&settings))) reader_.setBaud(baud);
}

void PtyServer::checkHostGone() {
  const uint64_t now = steadyNs();
  if (now < nextCheckNs_) return;
  nextCheckNs_ = now + kHangUpCheckNs;
  int exclusive = 0;
  if (::ioctl(pty_.slave, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
  // Flag set but the port's lock free: its holder is gone. (While the flag is set no new
  // host can open the port, so taking the lock for a moment keeps nobody out.)
  if (::flock(pty_.slave, LOCK_EX | LOCK_NB) != 0) return;
  ::flock(pty_.slave, LOCK_UN);
  ::ioctl(pty_.slave, TIOCNXCL);
  // Whatever either side left in the terminal belongs to the host that went.
  ::tcflush(pty_.slave, TCIOFLUSH);
  ::tcflush(pty_.master, TCIOFLUSH);
  reader_.hostGone();
  ++hangUps_;
}

int PtyServer::run() {
  if (pty_.master < 0) return 1;
  // Bytes are due one byte time apart (87 µs at 115200 baud); the default timer slack of
  // 50 µs would blur every wake-up.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  uint8_t buffer[512];
  for (;;) {
    // Sleep until the next reply byte has crossed the line, a host byte comes or stop().
    const uint64_t now = steadyNs();
    uint64_t deadline = now + kIdleWaitNs;
    if (const auto due = reader_.nextByteUs(now / 1000)) deadline = std::min(deadline, *due * 1000);
    // The deadline is absolute; ppoll wants what is left of it at the last moment.
    const uint64_t before = steadyNs();
    const timespec timeout = spanOf(deadline > before ? deadline - before : 0);
    pollfd fds[2] = {{pty_.master, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) return 0;
    checkHostGone();

    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      if (n > 0) {
        followHostBaud();
        reader_.receive(std::span<const uint8_t>(buffer, size_t(n)), steadyNs() / 1000);
      }
    }
    // Everything that has crossed the line by now goes out in one write; after a late
    // wake-up that is several bytes, each still timed from when the line was free.
    size_t count = 0;
    const uint64_t sendNow = steadyNs() / 1000;
    while (count < sizeof buffer) {
      const auto byte = reader_.take(sendNow);
      if (!byte) break;
      buffer[count++] = *byte;
    }
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(pty_.master, buffer + done, count - done);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;  // the terminal will not take it: the bytes are lost as on a real line
      } else {
        // Nobody drains the terminal: wait a little, then let the rest go.
        pollfd wait[2] = {{pty_.master, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(wait, 2, kFullTerminalWaitMs) <= 0 || (wait[1].revents & POLLIN)) break;
      }
    }
  }
}

namespace {
std::atomic<PtyServer*> signalled{nullptr};
extern "C" void onStopSignal(int) {
  if (PtyServer* server = signalled.load()) server->stop();
}
}  // namespace

// A symbolic link to the terminal, replaced atomically (a link made beside it, renamed
// over it), and removed at the end if it still points at this terminal.
class TerminalLink {
 public:
  TerminalLink() = default;
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;
  ~TerminalLink() {
    if (path_.empty()) return;
    char target[4096];
    const ssize_t n = ::readlink(path_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == target_) ::unlink(path_.c_str());
  }

  bool make(const std::string& path, const std::string& target, std::string* error) {
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
      *error = "cannot link " + path + " to " + target + ": " + std::strerror(errno);
      ::unlink(temporary.c_str());
      return false;
    }
    path_ = path;
    target_ = target;
    return true;
  }

 private:
  std::string path_, target_;
};

int servePty(const SimOptions& options, std::FILE* out, const ServeSettings& settings,
             std::FILE* errors) {
  PtyServer server(options);
  std::string error;
  if (!options.statePath.empty() &&
      loadState(options.statePath, server.reader(), &error) == StateLoad::Refused) {
    std::fprintf(errors, "uhf-sim: %s\n", error.c_str());
    return 1;
  }
  if (!server.open(&error)) {
    std::fprintf(errors, "uhf-sim: %s\n", error.c_str());
    return 1;
  }
  TerminalLink link;
  if (!settings.linkPath.empty() && !link.make(settings.linkPath, server.slavePath(), &error)) {
    std::fprintf(errors, "uhf-sim: %s\n", error.c_str());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{}, oldHup{};
  signalled.store(&server);
  ::sigaction(SIGINT, &action, &oldInt);
  ::sigaction(SIGTERM, &action, &oldTerm);
  ::sigaction(SIGHUP, &action, &oldHup);
  std::fprintf(out, "%s\n", server.slavePath().c_str());
  std::fflush(out);
  int status = server.run();
  if (!options.statePath.empty() && !saveState(options.statePath, server.reader(), &error)) {
    std::fprintf(errors, "uhf-sim: %s\n", error.c_str());
    status = 1;
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  signalled.store(nullptr);
  return status;
}

}  // namespace uhf::sim
