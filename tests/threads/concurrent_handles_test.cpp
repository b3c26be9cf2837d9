// Handles are independent: many readers driven from many threads at once give exactly the
// results they give when driven one by one. Each thread owns its handles (one call at a time
// per handle, as the library asks); nothing else is shared, so any difference, or any report
// from ThreadSanitizer in the tsan build, is state leaking between handles.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/bridge_registry.h"
#include "sim/sim_bridge.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using Bytes = std::vector<uint8_t>;

// Every result and every out-argument byte of a workload, in call order.
class Transcript {
 public:
  void add(int result) { record(&result, sizeof result); }
  void add(const uint8_t* bytes, size_t count) { record(bytes, count); }
  template <size_t N>
  void add(const std::array<uint8_t, N>& bytes) {
    record(bytes.data(), N);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void record(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + count);
  }
  Bytes bytes_;
};

// Counts the bytes a handle's listener sees in each direction: listeners are per handle.
void countBytes(void* context, int direction, const unsigned char*, int count) {
  static_cast<uint64_t*>(context)[direction == UHF_DIRECTION_SENT ? 0 : 1] += uint64_t(count);
}

// A day's work on one reader: identity, radio settings, registers, an inventory, reads and
// writes on every tag, a block write, the SR store, and a lost reply with its link error.
// What it sees depends on the seed (tags, UID, SAM) and on `variant` (values written).
Bytes workload(uint32_t seed, int variant) {
  Transcript t;
  const int crc = variant & 1;
  const std::string locator =
      "sim:tags=" + std::to_string(2 + variant % 4) + ",seed=" + std::to_string(seed);
  DeviceHandle handle = nullptr;
  t.add(UhfOpenDevice(&handle, locator.c_str(), 6));
  if (handle == nullptr) return t.bytes();
  uint64_t seen[2] = {0, 0};
  t.add(UhfSetTransportListener(handle, countBytes, seen));

  std::array<uint8_t, 6> head{};
  std::array<uint8_t, 3> tail{};
  std::array<uint8_t, 12> uid{};
  t.add(UhfGetVersion(handle, head.data(), tail.data(), crc));
  t.add(UhfGetReaderUID(handle, uid.data(), crc));
  t.add(head);
  t.add(uid);

  uint8_t power = 0;
  t.add(UhfSetPower(handle, 10 + variant % 20, 12, crc));
  t.add(UhfGetPower(handle, &power, crc));
  t.add(&power, 1);

  std::array<uint8_t, 64> data{};
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(seed * 7 + i + variant);
  uint8_t status = 0xEE;
  t.add(UhfSetRegister(handle, 0x40, int(data.size()), data.data(), &status, crc));
  std::array<uint8_t, 512> registers{};
  t.add(UhfGetRegister(handle, 0, 0, &status, registers.data(), crc));
  t.add(&status, 1);
  t.add(registers);

  // The inventory stream, then per tag: its TID, a User word written and read back.
  std::vector<std::array<uint8_t, 64>> tags;
  t.add(UhfStartInventory(handle, 0, 0, crc));
  std::array<uint8_t, 64> identity{};
  uint8_t length = 0;
  while (UhfReadInventory(handle, &length, identity.data()) == 1) {
    t.add(&length, 1);
    t.add(identity.data(), length);
    tags.push_back(identity);
  }
  const uint8_t password[4] = {0, 0, 0, 0};
  const uint8_t pointer[1] = {uint8_t(variant % 8)};
  for (const auto& tag : tags) {
    std::array<uint8_t, 8> tid{};
    uint8_t error = 0xEE;
    t.add(UhfReadDataByEPC(handle, password, 2, pointer, 4, tag.data(), tid.data(), &error, crc));
    t.add(tid);
    const uint8_t word[2] = {uint8_t(seed), uint8_t(variant)};
    t.add(UhfWriteDataByEPC(handle, password, 3, pointer, 1, tag.data(), word, &error, crc));
    std::array<uint8_t, 2> back{};
    t.add(UhfReadDataByEPC(handle, password, 3, pointer, 1, tag.data(), back.data(), &error, crc));
    t.add(back);
    t.add(&error, 1);
  }

  // A block write on the single tag in the field, with its outcome triple.
  std::array<uint8_t, 16> block{};
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = uint8_t(variant + i);
  uint8_t writeStatus = 0xEE, error = 0xEE, words = 0xEE, idLength = 0;
  t.add(UhfBlockWriteDataToSingleTag(handle, password, 3, pointer, 8, block.data(), identity.data(),
                                     &idLength, &writeStatus, &error, &words, crc));
  t.add(&writeStatus, 1);
  t.add(&words, 1);

  std::array<uint8_t, 80> sr{};
  t.add(UhfGetSR(handle, variant % 2, sr.data(), &status, crc));
  t.add(sr);

  // A lost reply fails on this handle only, and the next exchange is whole again.
  auto* sim = dynamic_cast<sim::SimBridge*>(bridgeOf(handle));
  sim->reader().inject({sim::FaultKind::LoseReply});
  t.add(UhfGetPower(handle, &power, crc));
  t.add(UhfGetLinkError(handle));
  t.add(UhfGetPower(handle, &power, crc));
  t.add(UhfGetLinkError(handle));

  t.add(reinterpret_cast<const uint8_t*>(seen), sizeof seen);
  t.add(UhfClosePort(&handle));
  return t.bytes();
}

constexpr int kThreads = 8;
constexpr int kRunsPerThread = 3;

uint32_t seedOf(int thread) {
  return uint32_t(101 + thread * 13);
}

TEST(Threads, ManyHandlesAtOnceGiveTheResultsOfOneByOne) {
  // One by one first: what every (thread, run) must see.
  std::vector<std::vector<Bytes>> expected(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int run = 0; run < kRunsPerThread; ++run)
      expected[thread].push_back(workload(seedOf(thread), thread + run));
  }
  // The workloads really differ, so a transcript from the wrong handle would show.
  ASSERT_NE(expected[0][0], expected[1][0]);
  ASSERT_NE(expected[0][0], expected[0][1]);

  std::vector<std::vector<Bytes>> got(kThreads, std::vector<Bytes>(kRunsPerThread));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      // Start together, so the workloads overlap rather than run in turn.
      ready.fetch_add(1);
      while (ready.load() < kThreads)
        std::this_thread::yield();
      for (int run = 0; run < kRunsPerThread; ++run)
        got[thread][run] = workload(seedOf(thread), thread + run);
    });
  }
  for (auto& t : threads)
    t.join();

  for (int thread = 0; thread < kThreads; ++thread) {
    for (int run = 0; run < kRunsPerThread; ++run)
      EXPECT_EQ(got[thread][run], expected[thread][run]) << "thread " << thread << " run " << run;
  }
}

// One thread's handles do not see another's faults: a failing device, an unplugged one and a
// healthy one, each driven by its own thread, each reports only its own state.
TEST(Threads, LinkErrorsStayWithTheirHandle) {
  constexpr int kCalls = 200;
  struct Lane {
    DeviceHandle handle = nullptr;
    int successes = 0;
    std::vector<int> errors;
  };
  std::array<Lane, 3> lanes;
  for (auto& lane : lanes)
    ASSERT_EQ(UhfOpenDevice(&lane.handle, "sim", 6), 1);
  dynamic_cast<sim::SimBridge*>(bridgeOf(lanes[1].handle))->setFailing(true);
  dynamic_cast<sim::SimBridge*>(bridgeOf(lanes[2].handle))->unplug();

  std::vector<std::thread> threads;
  for (auto& lane : lanes) {
    threads.emplace_back([&lane] {
      for (int i = 0; i < kCalls; ++i) {
        uint8_t power = 0;
        lane.successes += UhfGetPower(lane.handle, &power, i & 1);
        lane.errors.push_back(UhfGetLinkError(lane.handle));
      }
    });
  }
  for (auto& t : threads)
    t.join();

  EXPECT_EQ(lanes[0].successes, kCalls);
  EXPECT_EQ(lanes[0].errors, std::vector<int>(kCalls, UHF_LINK_OK));
  EXPECT_EQ(lanes[1].successes, 0);
  EXPECT_EQ(lanes[1].errors, std::vector<int>(kCalls, UHF_LINK_WRITE_FAILED));
  EXPECT_EQ(lanes[2].successes, 0);
  EXPECT_EQ(lanes[2].errors, std::vector<int>(kCalls, UHF_LINK_DEVICE_GONE));
  for (auto& lane : lanes)
    EXPECT_EQ(UhfClosePort(&lane.handle), 1);
}

// Devices that any number of threads may list and open at once (the fake provider of the
// other suites counts opens and is meant for one thread).
class SharedDevices : public BridgeProvider {
 public:
  bool enumerate(std::vector<DeviceEntry>& out) override {
    for (const char* serial : {"READER-A", "READER-B", "READER-C"})
      out.push_back(DeviceEntry{this, serial, true, serial});
    return true;
  }
  std::unique_ptr<Bridge> open(const DeviceEntry& entry) override {
    if (entry.path == "READER-B") return nullptr;  // held open elsewhere: never listed
    return std::make_unique<test::ScriptedBridge>();
  }
};

// Listing takes a per-thread snapshot of the attached devices: threads that list while
// others open and close readers each get a whole, consistent answer.
TEST(Threads, ListingFromManyThreadsWhileOthersOpenAndClose) {
  ScopedProviders scope({std::make_shared<SharedDevices>()});
  constexpr int kListers = 4;
  constexpr int kRounds = 50;

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kListers; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        char list[1024];
        std::memset(list, 'x', sizeof list);
        const int count = UhfSearchHids(list);
        if (count != 2 || std::strcmp(list, "READER-A|READER-C") != 0) wrong.fetch_add(1);
      }
    });
  }
  // Meanwhile other threads open and use in-process readers, which never touch the list.
  for (int i = 0; i < kListers; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        DeviceHandle handle = nullptr;
        uint8_t power = 0;
        if (UhfOpenDevice(&handle, "sim", 6) != 1 || UhfGetPower(handle, &power, 0) != 1 ||
            UhfClosePort(&handle) != 1) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace uhf
