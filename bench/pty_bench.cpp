// End to end through the serial bridge, in real time: virtual readers on pseudo-terminals at
// 115200 baud. Each figure sets what the library achieved against the wire limit of the
// bytes that crossed the line (both directions, 10 bits a byte): a request and its reply
// follow each other, so an exchange can never take less than their wire time together.
//
// Peer 0 is the line-exact peer (reader answers at once, both directions paced): what is
// lost there is the host's. Peer 1 is uhf-sim, whose reader paces both directions too and
// spends time of its own: a think time per request, and a slot per tag that overlaps the
// previous tag's reply on the line. Where that time is not hidden behind the wire (the
// think time after a large write), the figure is bounded by the reader, not by the host.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "bridges/serial_bridge.h"
#include "link/bridge.h"
#include "pty_peers.h"
#include "uhflink.h"
#include "wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using uhf::bench::kWireNsPerByte;

constexpr size_t kFieldTags = 200;
constexpr int kBaud115200 = 6;

enum Peer { kLineExact = 0, kUhfSim = 1 };

// The peer a benchmark runs against; each kind is started once and serves every benchmark.
const std::string& peerPath(int peer) {
  if (peer == kLineExact) {
    static const std::string path = [] {
      uhf::sim::SimOptions options;
      options.tags = kFieldTags;
      static uhf::bench::WirePeer wire(options, uhf::bench::kBaud);
      return wire.start() ? wire.path() : std::string();
    }();
    return path;
  }
  static uhf::bench::SimProcess process("tags=" + std::to_string(kFieldTags));
  return process.path();
}

// An open serial handle that counts the bytes on the line and the write(2) calls made.
class Link {
 public:
  explicit Link(const std::string& path) {
    if (path.empty() || UhfOpenDevice(&handle_, path.c_str(), kBaud115200) != 1) {
      handle_ = nullptr;
      return;
    }
    listen();
  }
  // Adopts a handle opened elsewhere (the firmware update opens its own).
  explicit Link(DeviceHandle handle) : handle_(handle) { listen(); }
  ~Link() {
    if (handle_ != nullptr) UhfClosePort(&handle_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  DeviceHandle handle() const { return handle_; }
  uint64_t lineBytes() const { return sent_ + received_; }
  uint64_t writeCalls() const {
    const auto* serial = dynamic_cast<const uhf::SerialBridge*>(uhf::bridgeOf(handle_));
    return serial != nullptr ? serial->writeCalls() : 0;
  }

 private:
  void listen() { UhfSetTransportListener(handle_, &Link::count, this); }
  static void count(void* context, int direction, const unsigned char*, int n) {
    auto* link = static_cast<Link*>(context);
    (direction == UHF_DIRECTION_SENT ? link->sent_ : link->received_) += uint64_t(n);
  }

  DeviceHandle handle_ = nullptr;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
};

// Real time spent in the measured calls, and the line bytes they moved.
struct WireTally {
  double elapsedNs = 0;
  uint64_t bytes = 0;
  uint64_t items = 0;
  uint64_t frames = 0;       // request frames sent
  uint64_t writes = 0;       // write(2) calls that sent them
  uint64_t allocations = 0;  // heap allocations made by the calling thread

  template <typename Body>
  bool measure(Link& link, Body&& body) {
    const uint64_t bytesBefore = link.lineBytes(), writesBefore = link.writeCalls();
    const uint64_t allocationsBefore = uhf::bench::threadAllocations();
    const auto start = Clock::now();
    const bool ok = body();
    allocations += uhf::bench::threadAllocations() - allocationsBefore;
    elapsedNs +=
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    bytes += link.lineBytes() - bytesBefore;
    writes += link.writeCalls() - writesBefore;
    return ok;
  }

  // Per request frame: an inventory round's allocations include collecting its stream.
  void report(benchmark::State& state, const char* unit) const {
    const double wireNs = double(bytes) * kWireNsPerByte;
    state.counters["rate"] = double(items) / (elapsedNs * 1e-9);
    state.counters["rate_limit"] = double(items) / (wireNs * 1e-9);
    state.counters["efficiency"] = wireNs / elapsedNs;
    if (frames > 0) {
      state.counters["writes_per_frame"] = double(writes) / double(frames);
      state.counters["allocs_per_exchange"] = double(allocations) / double(frames);
    }
    state.SetLabel(unit);
  }
};

// One inventory round over the whole field: the start, every tag, the closing frame.
bool inventoryRound(DeviceHandle handle, uint64_t& tags,
                    std::array<uint8_t, 64>* firstIdentity = nullptr) {
  if (UhfStartInventory(handle, 1, 1, 0) != 1) return false;
  unsigned char length = 0;
  std::array<uint8_t, 64> identity{};
  uint64_t seen = 0;
  while (UhfReadInventory(handle, &length, identity.data()) == 1) {
    if (seen++ == 0 && firstIdentity != nullptr) *firstIdentity = identity;
  }
  tags += seen;
  return seen == kFieldTags;
}

void PtyInventory(benchmark::State& state) {
  Link link(peerPath(int(state.range(0))));
  if (link.handle() == nullptr) return state.SkipWithError("no reader on a pseudo-terminal");
  WireTally tally;
  for (auto _ : state) {
    ++tally.frames;
    if (!tally.measure(link, [&] { return inventoryRound(link.handle(), tally.items); }))
      return state.SkipWithError("inventory round incomplete");
  }
  tally.report(state, "tags/s");
}
BENCHMARK(PtyInventory)
    ->Arg(kLineExact)
    ->Arg(kUhfSim)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 255 words to one tag of the field. The tag's User bank is smaller, so the tag stops part
// way or reports an overrun: the request crosses the line whole all the same.
void PtyBlockWrite(benchmark::State& state) {
  Link link(peerPath(int(state.range(0))));
  if (link.handle() == nullptr) return state.SkipWithError("no reader on a pseudo-terminal");
  uint64_t ignored = 0;
  std::array<uint8_t, 64> identity{};
  if (!inventoryRound(link.handle(), ignored, &identity))
    return state.SkipWithError("no tag to write to");
  const uint8_t password[4] = {0, 0, 0, 0};
  const uint8_t pointer[1] = {0};
  std::array<uint8_t, 510> words{};
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = uint8_t(i * 7 + 3);
  uint8_t errorCode = 0, writeStatus = 0, wordsWritten = 0;
  std::array<uint8_t, 64> newIdentity{};
  WireTally tally;
  for (auto _ : state) {
    ++tally.frames;
    ++tally.items;
    const bool answered = tally.measure(link, [&] {
      UhfBlockWriteDataByEPC(link.handle(), password, 3, pointer, 255, identity.data(),
                             words.data(), &errorCode, &writeStatus, &wordsWritten,
                             newIdentity.data(), 0);
      return writeStatus != 0x80;  // the reader answered, whatever the tag did
    });
    if (!answered) return state.SkipWithError("block write not answered");
  }
  tally.report(state, "writes/s");
}
BENCHMARK(PtyBlockWrite)
    ->Arg(kLineExact)
    ->Arg(kUhfSim)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 2000-byte data blocks of a firmware update, on the update's own handle.
void PtyFirmwareBlock(benchmark::State& state) {
  const std::string& path = peerPath(int(state.range(0)));
  DeviceHandle handle = nullptr;
  unsigned char status = 0xFF;
  uint32_t challenge = 0;
  if (path.empty() || UhfUpdateInit(&handle, path.c_str(), &status, &challenge, 0x06) != 1) {
    if (handle != nullptr) UhfClosePort(&handle);
    return state.SkipWithError("update init failed");
  }
  Link link(handle);
  // The reader's challenge goes back as it came; the image may be up to 1 MiB.
  const auto* rn32 = reinterpret_cast<const unsigned char*>(&challenge);
  const unsigned char size[4] = {0x00, 0x10, 0x00, 0x00};
  if (UhfUpdateSendRN32(handle, rn32, &status, 0) != 1 ||
      UhfUpdateSendSize(handle, &status, size, 0) != 1)
    return state.SkipWithError("update not authorised");
  std::vector<uint8_t> block(2000);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = uint8_t(i * 7 + 3);
  WireTally tally;
  int number = 0;
  for (auto _ : state) {
    ++tally.frames;
    ++tally.items;
    const bool ok = tally.measure(link, [&] {
      return UhfUpdateSendData(handle, &status, number >> 8, number & 0xFF, int(block.size()),
                               block.data(), 0) == 1 &&
             status == 0x00;
    });
    ++number;
    if (!ok) return state.SkipWithError("data block refused");
  }
  tally.report(state, "blocks/s");
}
BENCHMARK(PtyFirmwareBlock)
    ->Arg(kLineExact)
    ->Arg(kUhfSim)
    ->Iterations(12)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 16 readers on 16 terminals, one thread each, all at once, against 16 times what one reader
// alone achieves. The line-exact peers run in this process, a thread each.
void PtyScale(benchmark::State& state) {
  constexpr size_t kReaders = 16;
  constexpr int kRounds = 3;
  std::vector<std::unique_ptr<uhf::bench::SimProcess>> processes;
  std::vector<std::unique_ptr<uhf::bench::WirePeer>> peers;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kReaders; ++i) {
    if (state.range(0) == kUhfSim) {
      processes.push_back(
          std::make_unique<uhf::bench::SimProcess>("tags=" + std::to_string(kFieldTags)));
      paths.push_back(processes.back()->path());
    } else {
      uhf::sim::SimOptions options;
      options.tags = kFieldTags;
      options.seed = uint32_t(i + 1);
      peers.push_back(std::make_unique<uhf::bench::WirePeer>(options, uhf::bench::kBaud));
      paths.push_back(peers.back()->start() ? peers.back()->path() : std::string());
    }
    if (paths.back().empty()) return state.SkipWithError("a reader did not start");
  }
  // Tags per second of `count` readers driven at once: each thread times its own rounds,
  // all start together, and the readers' rates add up.
  auto run = [&](size_t count) {
    std::vector<std::unique_ptr<Link>> links;
    for (size_t i = 0; i < count; ++i) {
      links.push_back(std::make_unique<Link>(paths[i]));
      if (links.back()->handle() == nullptr) return -1.0;
    }
    std::vector<double> rates(count, -1.0);
    std::latch go{std::ptrdiff_t(count)};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        uint64_t tags = 0;
        const auto start = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
          if (!inventoryRound(links[i]->handle(), tags)) return;
        }
        rates[i] = double(tags) / std::chrono::duration<double>(Clock::now() - start).count();
      });
    }
    for (auto& thread : threads)
      thread.join();
    double total = 0;
    for (double rate : rates) {
      if (rate < 0) return -1.0;
      total += rate;
    }
    return total;
  };

  for (auto _ : state) {
    const double one = run(1);
    const double all = run(kReaders);
    if (one <= 0 || all <= 0) return state.SkipWithError("an inventory failed");
    state.counters["rate"] = all;
    state.counters["rate_limit"] = one * kReaders;
    state.counters["scale"] = all / (one * kReaders);
    state.SetLabel("tags/s");
  }
}
BENCHMARK(PtyScale)
    ->Arg(kLineExact)
    ->Arg(kUhfSim)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
