// Handles used the wrong way: closed twice, used after close, closed while another thread is
// inside a call, shared by threads, called back into from a listener. None of it may crash,
// corrupt memory or reach a bridge it does not name; the tsan build runs these too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "link/bridge.h"
#include "link/handle_registry.h"
#include "support/fake_provider.h"
#include "support/frames.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::FakeDevices;
using test::ScriptedBridge;

// A bridge whose first read blocks until the test opens the gate, so that a call can be held
// inside the library while another thread acts on its handle.
class GateBridge : public Bridge {
 public:
  GateBridge(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~GateBridge() override { destroyed_ = true; }

  int setUartConfig(uint32_t, int, int, int, int) override { return kBridgeOk; }
  int setTimeouts(uint32_t, uint32_t) override { return kBridgeOk; }
  int flushBuffers(bool, bool) override { return kBridgeOk; }
  int write(const uint8_t*, uint32_t count, uint32_t* written) override {
    *written = count;
    return kBridgeOk;
  }
  int read(uint8_t*, uint32_t, uint32_t* got) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    *got = 0;
    return kBridgeGone;  // ends the call at once
  }

  void waitUntilInside() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<bool>& destroyed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(HandleMisuse, SecondCloseReturnsOneAndClosesNothing) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, "A1", 6), 1);
  const DeviceHandle copy = handle;
  EXPECT_EQ(UhfClosePort(&handle), 1);
  EXPECT_EQ(handle, copy);  // the caller's variable keeps its value
  EXPECT_EQ(UhfClosePort(&handle), 1);
  EXPECT_EQ(UhfReaderDisconnect(&handle, 0), 1);
  EXPECT_EQ(devices->device(0).closes, 1);

  unsigned char power = 0xEE;
  EXPECT_EQ(UhfGetPower(handle, &power, 0), 0);
  EXPECT_EQ(power, 0xEE);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_BAD_HANDLE);
}

// Tokens are not reused: a stale handle never reaches the reader opened after it, even when
// that reader's bridge takes the freed bridge's memory.
TEST(HandleMisuse, StaleHandleNeverNamesALaterReader) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle first = nullptr;
  ASSERT_EQ(UhfOpenPort(&first, "A1", 6), 1);
  UhfClosePort(&first);
  DeviceHandle second = nullptr;
  ASSERT_EQ(UhfOpenPort(&second, "A1", 6), 1);
  EXPECT_NE(first, second);
  devices->device(0).open->clearWritten();

  unsigned char power = 0xEE;
  EXPECT_EQ(UhfGetPower(first, &power, 0), 0);
  EXPECT_EQ(UhfSetPower(first, 1, 1, 0), 0);
  EXPECT_TRUE(devices->device(0).open->written().empty());
  EXPECT_EQ(UhfGetLinkError(first), UHF_LINK_BAD_HANDLE);
  UhfClosePort(&second);
}

TEST(HandleMisuse, CloseWaitsForACallInProgressOnAnotherThread) {
  std::atomic<bool> destroyed = false;
  auto owned = std::make_unique<GateBridge>(destroyed);
  GateBridge& gate = *owned;
  DeviceHandle handle = adoptBridge(std::move(owned));

  std::atomic<int> callResult = -1;
  std::thread caller([&] {
    unsigned char power = 0;
    callResult = UhfGetPower(handle, &power, 0);
  });
  gate.waitUntilInside();

  std::atomic<bool> closed = false;
  std::thread closer([&] {
    DeviceHandle copy = handle;
    UhfClosePort(&copy);
    closed = true;
  });
  // While the call is inside the bridge, the close must not finish nor destroy it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed);
  EXPECT_FALSE(destroyed);
  gate.open();
  closer.join();
  caller.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(callResult, 0);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_BAD_HANDLE);
}

// A call waiting for its turn on a handle that is closed meanwhile gives up cleanly.
TEST(HandleMisuse, ACallWaitingForItsTurnFailsWhenTheHandleCloses) {
  std::atomic<bool> destroyed = false;
  auto owned = std::make_unique<GateBridge>(destroyed);
  GateBridge& gate = *owned;
  DeviceHandle handle = adoptBridge(std::move(owned));

  std::thread first([&] {
    unsigned char power = 0;
    UhfGetPower(handle, &power, 0);
  });
  gate.waitUntilInside();
  std::atomic<int> waiting = -1;
  std::thread second([&] {
    unsigned char uid[12];
    waiting = UhfGetReaderUID(handle, uid, 0);
  });
  std::thread closer([&] {
    DeviceHandle copy = handle;
    UhfClosePort(&copy);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.open();
  closer.join();
  first.join();
  second.join();
  EXPECT_EQ(waiting, 0);
  EXPECT_TRUE(destroyed);
}

// Threads sharing one handle take turns: each exchange is whole, every call succeeds.
TEST(HandleMisuse, CallsFromManyThreadsOnOneHandleAreSerialised) {
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenDevice(&handle, "sim:seed=7", 6), 1);
  std::array<unsigned char, 12> expected{};
  ASSERT_EQ(UhfGetReaderUID(handle, expected.data(), 0), 1);

  constexpr int kThreads = 6;
  constexpr int kCalls = 40;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::array<unsigned char, 12> uid{};
        unsigned char power = 0;
        const int crc = (t + i) & 1;
        if (UhfGetReaderUID(handle, uid.data(), crc) != 1 || uid != expected) ++failures;
        if (UhfSetPower(handle, 20, 20, crc) != 1 || UhfGetPower(handle, &power, crc) != 1) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(UhfClosePort(&handle), 1);
}

// Closing from many threads at once closes once.
TEST(HandleMisuse, ConcurrentClosesCloseOnce) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, "A1", 6), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([handle] {
      DeviceHandle copy = handle;
      EXPECT_EQ(UhfClosePort(&copy), 1);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(devices->device(0).closes, 1);
}

struct Reentry {
  DeviceHandle handle = nullptr;
  int nestedResult = -1;
  int nestedLinkError = -1;
  int linkErrorInside = -1;
  bool closeInside = false;
};

void callBack(void* context, int direction, const unsigned char*, int) {
  auto* r = static_cast<Reentry*>(context);
  if (direction != UHF_DIRECTION_SENT || r->nestedResult != -1) return;
  r->linkErrorInside = UhfGetLinkError(r->handle);
  unsigned char power = 0xEE;
  r->nestedResult = UhfGetPower(r->handle, &power, 0);
  r->nestedLinkError = UhfGetLinkError(r->handle);
  if (r->closeInside) {
    DeviceHandle copy = r->handle;
    UhfClosePort(&copy);
  }
}

// A listener that calls back into its own handle would start an exchange inside the one
// that called it: refused at once, while the outer call goes on untouched.
TEST(HandleMisuse, AListenerCallingIntoItsOwnHandleIsRefused) {
  ScriptedBridge bridge;
  bridge.queueFrame(test::hex("AA 04 01 00 1E 55"));
  Reentry r{bridge.handle()};
  ASSERT_EQ(UhfSetTransportListener(bridge.handle(), callBack, &r), 1);
  unsigned char power = 0;
  EXPECT_EQ(UhfGetPower(bridge.handle(), &power, 0), 1);
  EXPECT_EQ(power, 0x1E);
  EXPECT_EQ(r.nestedResult, 0);
  EXPECT_EQ(r.nestedLinkError, UHF_LINK_BUSY);
  EXPECT_EQ(bridge.written(), test::hex("AA 02 01 55"));  // the nested call sent nothing
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_OK);
}

// Closing from inside the listener cannot wait for the call it runs in: the bridge closes as
// that call ends, and the handle is gone after.
TEST(HandleMisuse, ACloseFromInsideAListenerTakesEffectWhenTheCallEnds) {
  FakeDevices devices;
  devices->add("A1");
  devices->onOpen = [](ScriptedBridge& b) { b.queueFrame(test::hex("AA 04 01 00 1E 55")); };
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, "A1", 6), 1);
  Reentry r{handle};
  r.closeInside = true;
  ASSERT_EQ(UhfSetTransportListener(handle, callBack, &r), 1);
  unsigned char power = 0;
  UhfGetPower(handle, &power, 0);
  EXPECT_EQ(devices->device(0).closes, 1);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_BAD_HANDLE);
  EXPECT_EQ(UhfClosePort(&handle), 1);
  EXPECT_EQ(devices->device(0).closes, 1);
}

}  // namespace
}  // namespace uhf
