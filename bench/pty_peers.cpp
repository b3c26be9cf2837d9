#include "pty_peers.h"

#include "allocation_counter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <span>

extern char** environ;

namespace uhf::bench {
namespace {

uint64_t nowNs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// --- SimProcess ---

SimProcess::SimProcess(const std::string& options) {
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = UHF_SIM_EXECUTABLE;
  std::string pty = "--pty";
  std::string opts = options;
  char* argv[] = {program.data(), pty.data(), opts.data(), nullptr};
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // The first line is the slave path, printed once a host can open it.
  std::string line;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
    line.push_back(c);
  ::close(out[0]);
  if (c == '\n') path_ = line;
}

SimProcess::~SimProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// --- WirePeer ---

WirePeer::WirePeer(const sim::SimOptions& options, double baud)
    : reader_([&] {
        sim::SimOptions instant = options;
        instant.paced = false;  // the line below does the pacing
        return instant;
      }()),
      byteNs_(uint64_t(10.0e9 / baud + 0.5)) {}

WirePeer::~WirePeer() {
  stop_ = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  sim::closeFd(wake_[0]);
  sim::closeFd(wake_[1]);
}

bool WirePeer::start(std::string* error) {
  if (!pty_.open(error)) return false;
  if (::pipe(wake_) != 0) {
    if (error != nullptr) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  ::fcntl(wake_[0], F_SETFL, ::fcntl(wake_[0], F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
  return true;
}

// Every byte carries the moment its last bit has crossed the line. Host bytes reach the
// reader at that moment; reply bytes are handed to the host at theirs, back to back on the
// line, never before the request that caused them has arrived whole.
void WirePeer::serve() {
  // The peer is the reader's side: its allocations are not the host's.
  excludeThisThread();
  // Wake-ups are a byte time apart; the default 50 µs timer slack would blur them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  struct Timed {
    uint8_t byte;
    uint64_t dueNs;
  };
  std::deque<Timed> inbound, outbound;
  uint64_t inLineFree = 0, outLineFree = 0, lastArrival = 0;
  uint8_t buffer[4096];
  // Enough reply bytes in hand to keep the line busy; a stream is drawn no faster.
  constexpr size_t kOutboundAhead = 32;
  constexpr uint64_t kRetryNs = 200'000;

  while (!stop_) {
    uint64_t now = nowNs();
    while (!inbound.empty() && inbound.front().dueNs <= now) {
      lastArrival = inbound.front().dueNs;
      reader_.receive(std::span<const uint8_t>(&inbound.front().byte, 1), lastArrival / 1000);
      inbound.pop_front();
    }
    while (outbound.size() < kOutboundAhead) {
      const auto byte = reader_.take(now / 1000);
      if (!byte) break;
      outLineFree = std::max(outLineFree, lastArrival) + byteNs_;
      outbound.push_back({*byte, outLineFree});
    }
    size_t ready = 0;
    while (ready < outbound.size() && ready < sizeof buffer && outbound[ready].dueNs <= now) {
      buffer[ready] = outbound[ready].byte;
      ++ready;
    }
    bool blocked = false;
    if (ready > 0) {
      const ssize_t n = ::write(pty_.master, buffer, ready);
      if (n > 0) {
        outbound.erase(outbound.begin(), outbound.begin() + n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      }
      blocked = n < ssize_t(ready);
    }

    uint64_t next = UINT64_MAX;
    if (!inbound.empty()) next = inbound.front().dueNs;
    now = nowNs();
    // Written faster than drawn (after a late wake-up): draw more before sleeping.
    if (outbound.size() < kOutboundAhead && reader_.nextByteUs(now / 1000)) next = now;
    // Bytes the terminal refused: try again soon, whether or not it reports room.
    if (!outbound.empty()) next = std::min(next, blocked ? now + kRetryNs : outbound.front().dueNs);
    timespec wait{};
    timespec* timeout = nullptr;
    if (next != UINT64_MAX) {
      const uint64_t left = next > now ? next - now : 0;
      wait = {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
      timeout = &wait;
    }
    pollfd fds[2] = {{pty_.master, short(POLLIN | (blocked ? POLLOUT : 0)), 0},
                     {wake_[0], POLLIN, 0}};
    if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      const uint64_t at = nowNs();
      for (ssize_t i = 0; i < n; ++i) {
        inLineFree = std::max(inLineFree, at) + byteNs_;
        inbound.push_back({buffer[i], inLineFree});
      }
    }
  }
}

}  // namespace uhf::bench
