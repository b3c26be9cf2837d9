// Listing, opening and closing readers by serial string, through a provider of fake bridges.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_provider.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::FakeDevices;
using test::ScriptedBridge;
using Op = ScriptedBridge::Op;

// A stand-in for "the caller's variable was not written".
DeviceHandle const kUntouched = reinterpret_cast<DeviceHandle>(uintptr_t(0x5A5A));

struct FakeDevice {
  std::string serial;
  bool openable = true;
  bool serialReadable = true;
};

std::string search(int* count) {
  std::array<char, 1024> list;
  list.fill('x');
  *count = UhfSearchHids(list.data());
  EXPECT_NE(std::memchr(list.data(), '\0', list.size()), nullptr) << "list not terminated";
  return std::string(list.data());
}

TEST(SearchHids, ListsTheBridgesThatCanBeOpenedInOrder) {
  struct Case {
    const char* name;
    std::vector<FakeDevice> devices;
    const char* text;
    int count;
  };
  const Case cases[] = {
      {"two", {{"A1"}, {"B2"}}, "A1|B2", 2},
      {"one held elsewhere", {{"A1"}, {"B2", false}}, "A1", 1},
      {"first held elsewhere", {{"A1", false}, {"B2"}}, "B2", 1},
      {"empty serial in the middle", {{"A1"}, {""}, {"B2"}}, "A1||B2", 3},
      {"empty serial alone", {{""}}, "", 1},
      {"unreadable serial skipped", {{"A1", true, false}, {"B2"}}, "B2", 1},
      {"all held", {{"A1", false}, {"B2", false}}, "", 0},
      {"none attached", {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices;
    for (const FakeDevice& d : c.devices)
      devices->add(d.serial, d.openable, d.serialReadable);
    int count = -1;
    EXPECT_EQ(search(&count), c.text);
    EXPECT_EQ(count, c.count);
    for (size_t i = 0; i < c.devices.size(); ++i) {
      EXPECT_EQ(devices->device(i).opens, devices->device(i).closes) << "left open: " << i;
    }
  }
}

TEST(SearchHids, FailedEnumerationGivesAnEmptyText) {
  FakeDevices devices;
  devices->add("A1");
  devices->failEnumeration = true;
  int count = -1;
  EXPECT_EQ(search(&count), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(UhfSearchHids(nullptr), 0);
}

TEST(SearchHids, KeepsOnlyWholeEntriesWithinTheBuffer) {
  const std::string s255(255, 'a'), s256(256, 'b'), s259(259, 'c');
  struct Case {
    const char* name;
    std::vector<std::string> serials;
    std::string text;
    int count;
  };
  const Case cases[] = {
      // 4 x 255 + 3 separators = 1023 characters and the NUL: exactly full.
      {"exactly full", {s255, s255, s255, s255}, s255 + "|" + s255 + "|" + s255 + "|" + s255, 4},
      {"one character over", {s255, s255, s255, s256}, s255 + "|" + s255 + "|" + s255, 3},
      // A long entry that does not fit is left out; a short one after it still fits.
      {"later short entry",
       {s259, s259, s259, s259, "Z9"},
       s259 + "|" + s259 + "|" + s259 + "|Z9",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices;
    for (const std::string& s : c.serials)
      devices->add(s);
    int count = -1;
    const std::string text = search(&count);
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.count);
  }
}

TEST(OpenPort, FindsTheFirstBridgeWithExactlyThatSerialString) {
  struct Case {
    const char* name;
    std::vector<FakeDevice> devices;
    const char* serial;
    int result;
    int openedIndex;  // -1: none
  };
  const Case cases[] = {
      {"second of two", {{"A1"}, {"B2"}}, "B2", 1, 1},
      {"unknown", {{"A1"}, {"B2"}}, "C3", 0, -1},
      {"case differs", {{"A1"}}, "a1", 0, -1},
      {"prefix only", {{"A12"}}, "A1", 0, -1},
      {"empty, no empty serial", {{"A1"}}, "", 0, -1},
      {"empty serial listed", {{"A1"}, {""}}, "", 1, 1},
      {"unreadable serial skipped", {{"A1", true, false}, {"A1"}}, "A1", 1, 1},
      {"unreadable serial is not an empty one", {{"A1", true, false}}, "", 0, -1},
      {"same first four characters", {{"ABCD1"}, {"ABCD2"}}, "ABCD2", 1, 1},
      // The first match is held elsewhere: no further bridge is tried.
      {"held elsewhere", {{"A1", false}, {"A1"}}, "A1", 0, -1},
      {"nothing attached", {}, "A1", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices devices;
    for (const FakeDevice& d : c.devices)
      devices->add(d.serial, d.openable, d.serialReadable);
    DeviceHandle handle = kUntouched;
    EXPECT_EQ(UhfOpenPort(&handle, c.serial, 6), c.result);
    for (size_t i = 0; i < c.devices.size(); ++i) {
      EXPECT_EQ(devices->device(i).opens, int(i) == c.openedIndex ? 1 : 0) << "device " << i;
    }
    if (c.openedIndex < 0) {
      EXPECT_EQ(handle, kUntouched);
    } else {
      EXPECT_EQ(bridgeOf(handle), static_cast<Bridge*>(devices->device(c.openedIndex).open));
      UhfClosePort(&handle);
    }
  }
}

TEST(OpenPort, FailsCleanlyOnFailedEnumerationAndNullArguments) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenPort(&handle, nullptr, 6), 0);
  EXPECT_EQ(UhfOpenPort(nullptr, "A1", 6), 0);
  devices->failEnumeration = true;
  EXPECT_EQ(UhfOpenPort(&handle, "A1", 6), 0);
  EXPECT_EQ(handle, kUntouched);
  EXPECT_EQ(devices->device(0).opens, 0);
}

TEST(OpenPort, BaudCodeUsesBitsOneToThree) {
  struct Case {
    int baudCode;
    int result;
    uint32_t baud;  // 0: refused, never configured
  };
  const Case cases[] = {
      {0x00, 1, 9600},   {0x01, 1, 9600},   {0x02, 1, 19200}, {0x04, 1, 57600}, {0x06, 1, 115200},
      {0x07, 1, 115200}, {0x16, 1, 115200}, {0x08, 0, 0},     {0x0E, 0, 0},     {-1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baudCode);
    FakeDevices devices;
    devices->add("A1");
    DeviceHandle handle = kUntouched;
    EXPECT_EQ(UhfOpenPort(&handle, "A1", c.baudCode), c.result);
    // Opened either way: a refused code leaves the bridge open and its handle stored.
    ScriptedBridge* bridge = devices->device(0).open;
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridgeOf(handle), static_cast<Bridge*>(bridge));
    EXPECT_EQ(bridge->baud(), c.baud);
    EXPECT_EQ(bridge->calls(Op::SetUartConfig), c.baud ? 1 : 0);
    EXPECT_EQ(bridge->calls(Op::SetTimeouts), c.baud ? 1 : 0);
    if (c.baud) {
      EXPECT_EQ(bridge->readTimeoutMs(), 2000u);
    }
    EXPECT_EQ(bridge->calls(Op::Write) + bridge->calls(Op::Read), 0);
    EXPECT_EQ(UhfClosePort(&handle), 1);
    EXPECT_EQ(devices->device(0).closes, 1);
  }
}

TEST(OpenPort, UartFailuresAreNotReported) {
  struct Case {
    Op failing;
    int timeoutCalls;  // time-outs are set only after the UART configuration succeeded
  };
  for (Case c : {Case{Op::SetUartConfig, 0}, Case{Op::SetTimeouts, 1}}) {
    FakeDevices devices;
    devices->add("A1");
    devices->onOpen = [&](ScriptedBridge& b) { b.failAll(c.failing); };
    DeviceHandle handle = kUntouched;
    EXPECT_EQ(UhfOpenPort(&handle, "A1", 6), 1);
    EXPECT_EQ(devices->device(0).open->calls(Op::SetTimeouts), c.timeoutCalls);
    UhfClosePort(&handle);
  }
}

// That both names are one function (one address) is checked on the shared library by the ABI
// test: a compiler may fold a comparison of two declared functions' addresses to false.
TEST(OpenPort, ReaderConnectIsTheSameFunction) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfReaderConnect(&handle, "A1", 2), 1);
  EXPECT_EQ(devices->device(0).open->baud(), 19200u);
  UhfClosePort(&handle);
}

TEST(ClosePort, ClosesAndLeavesTheVariableAsItWas) {
  using Close = int (*)(DeviceHandle*);
  const Close closers[] = {
      [](DeviceHandle* h) { return UhfClosePort(h); },
      [](DeviceHandle* h) { return UhfReaderDisconnect(h, 0); },
      [](DeviceHandle* h) { return UhfReaderDisconnect(h, -1); },
      [](DeviceHandle* h) { return UhfReaderDisconnect(h, 0x7FFFFFFF); },
  };
  for (Close close : closers) {
    FakeDevices devices;
    devices->add("A1");
    DeviceHandle handle = nullptr;
    ASSERT_EQ(UhfOpenPort(&handle, "A1", 6), 1);
    const DeviceHandle opened = handle;
    EXPECT_EQ(close(&handle), 1);
    EXPECT_EQ(handle, opened);
    EXPECT_EQ(devices->device(0).closes, 1);
    EXPECT_EQ(devices->device(0).open, nullptr);
    // Closed, it is listed again.
    int count = 0;
    EXPECT_EQ(search(&count), "A1");
  }
  EXPECT_EQ(UhfClosePort(nullptr), 1);
}

TEST(SearchHids, AReaderThisProgramHoldsOpenIsNotListed) {
  FakeDevices devices;
  devices->add("A1");
  devices->add("B2");
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, "B2", 6), 1);
  int count = 0;
  EXPECT_EQ(search(&count), "A1");
  EXPECT_EQ(count, 1);
  UhfClosePort(&handle);
}

}  // namespace
}  // namespace uhf
