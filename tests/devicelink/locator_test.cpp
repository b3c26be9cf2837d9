// Opening a reader by locator: serial strings first, then the locator forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/device_link.h"
#include "link/locator_schemes.h"
#include "support/fake_provider.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::FakeDevices;

DeviceHandle const kUntouched = reinterpret_cast<DeviceHandle>(uintptr_t(0x5A5A));

TEST(OpenDevice, AListedSerialStringWinsOverTheLocatorForms) {
  FakeDevices devices;
  devices->add("A1");
  devices->add("serial:/no/such/port");  // a serial string that reads like a locator
  for (size_t index : {0u, 1u}) {
    const std::string name = devices->device(index).serial;
    SCOPED_TRACE(name);
    DeviceHandle handle = kUntouched;
    ASSERT_EQ(UhfOpenDevice(&handle, name.c_str(), 4), 1);
    ASSERT_NE(devices->device(index).open, nullptr);
    EXPECT_EQ(bridgeOf(handle), static_cast<Bridge*>(devices->device(index).open));
    EXPECT_EQ(devices->device(index).open->baud(), 57600u);
    EXPECT_EQ(UhfClosePort(&handle), 1);
    EXPECT_EQ(devices->device(index).closes, 1);
  }
}

TEST(OpenDevice, FailsWithoutTouchingTheHandle) {
  FakeDevices devices;
  devices->add("A1", /*openable=*/false);
  const char* locators[] = {
      "A1",                    // listed but held elsewhere: nothing else is opened instead
      "Z9",                    // not listed
      "",                      // empty
      "serial:",               // no path
      "serial:/no/such/port",  // no such device
      "/no/such/port",
      "/dev/null",  // exists, but is not a terminal
      "serial:/dev/null",
      "cp2110:no-such-bridge",
      "COM3",
  };
  for (const char* locator : locators) {
    SCOPED_TRACE(locator);
    DeviceHandle handle = kUntouched;
    EXPECT_EQ(UhfOpenDevice(&handle, locator, 6), 0);
    EXPECT_EQ(handle, kUntouched);
  }
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenDevice(&handle, nullptr, 6), 0);
  EXPECT_EQ(UhfOpenDevice(nullptr, "A1", 6), 0);
  EXPECT_EQ(UhfOpenDevice(nullptr, "sim", 6), 0);
  EXPECT_EQ(handle, kUntouched);
  EXPECT_EQ(devices->device(0).opens, 0);
}

// A reader held elsewhere is never replaced by what its serial string names as a locator.
TEST(OpenDevice, AHeldReaderWhoseSerialReadsLikeALocatorIsNotReplaced) {
  FakeDevices devices;
  devices->add("sim", /*openable=*/false);
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenDevice(&handle, "sim", 6), 0);
  EXPECT_EQ(handle, kUntouched);
}

TEST(OpenDevice, SimLocatorsReachTheVirtualReader) {
  FakeDevices devices;  // no attached readers
  for (const char* locator : {"sim", "sim:", "sim:seed=7"}) {
    SCOPED_TRACE(locator);
    DeviceHandle handle = kUntouched;
    ASSERT_EQ(UhfOpenDevice(&handle, locator, 6), 1);
    unsigned char head[6], tail[3];
    EXPECT_EQ(UhfGetVersion(handle, head, tail, 1), 1);
    EXPECT_EQ(UhfClosePort(&handle), 1);
  }
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenDevice(&handle, "sim:no-such-option", 6), 0);
  EXPECT_EQ(UhfOpenDevice(&handle, "simulator", 6), 0);  // neither "sim" nor "sim:..."
  EXPECT_EQ(handle, kUntouched);
}

// A transport linked into the program adds its own locators; the library knows none of it.
std::string schemeGot;
std::unique_ptr<Bridge> openProbe(std::string_view rest) {
  schemeGot = std::string(rest);
  return std::make_unique<test::ScriptedBridge>();
}
bool claimsAt(std::string_view locator) {
  return locator.starts_with('@');
}

TEST(OpenDevice, AddedSchemesAreReachedByPrefixNameAndClaim) {
  FakeDevices devices;
  addLocatorScheme({.prefix = "probe:", .alone = "probe", .claims = claimsAt, .open = openProbe});
  const std::pair<const char*, const char*> cases[] = {
      {"probe:a=1", "a=1"}, {"probe", ""}, {"@here", "@here"}, {"probe:", ""}};
  for (const auto& [locator, rest] : cases) {
    SCOPED_TRACE(locator);
    schemeGot = "untouched";
    DeviceHandle handle = kUntouched;
    ASSERT_EQ(UhfOpenDevice(&handle, locator, 6), 1);
    EXPECT_EQ(schemeGot, rest);
    UhfClosePort(&handle);
  }
  schemeGot = "untouched";
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenDevice(&handle, "prober", 6), 0) << "a bare name is a serial string";
  EXPECT_EQ(schemeGot, "untouched");
}

TEST(OpenDevice, RefusedBaudCodeLeavesTheReaderOpen) {
  FakeDevices devices;
  devices->add("A1");
  DeviceHandle handle = kUntouched;
  EXPECT_EQ(UhfOpenDevice(&handle, "A1", 8), 0);
  ASSERT_NE(devices->device(0).open, nullptr);
  EXPECT_EQ(bridgeOf(handle), static_cast<Bridge*>(devices->device(0).open));
  EXPECT_EQ(devices->device(0).open->calls(test::ScriptedBridge::Op::SetUartConfig), 0);
  UhfClosePort(&handle);
  EXPECT_EQ(devices->device(0).closes, 1);
}

TEST(OpenByName, WithoutSerialFirstABareNameIsStillASerialString) {
  FakeDevices devices;
  devices->add("A1");
  devices->add("/dev/null");
  DeviceHandle handle = kUntouched;
  ASSERT_EQ(openByName(&handle, "A1", false), 1);
  EXPECT_EQ(bridgeOf(handle), static_cast<Bridge*>(devices->device(0).open));
  UhfClosePort(&handle);
  // A path is a path when serial strings do not come first.
  handle = kUntouched;
  EXPECT_EQ(openByName(&handle, "/dev/null", false), 0);
  EXPECT_EQ(handle, kUntouched);
  EXPECT_EQ(devices->device(1).opens, 0);
}

}  // namespace
}  // namespace uhf
