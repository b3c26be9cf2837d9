// The whole path to a reader behind a CP2110: listed by its serial string, opened, and
// driven by exports, with the virtual reader on the far side of the chip's UART.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "bridges/cp2110_bridge.h"
#include "link/bridge_registry.h"
#include "sim/virtual_reader.h"
#include "support/fake_cp2110.h"
#include "support/frames.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::FakeCp2110;
using test::FakeHidBackend;
using test::hex;

constexpr uint64_t kByteAt115200Us = 87;

struct ReaderBehindChip {
  ReaderBehindChip() {
    hid.add({"/dev/hidraw0", "0001A2B3", true, true, &chip});
    chip.onTransmit = [this](const Bytes& bytes) { reader.receive(bytes, nowUs); };
    chip.peer = [this] {
      nowUs += kByteAt115200Us;
      return reader.take(nowUs);
    };
    chip.onReceivePurge = [this] { reader.discardOutput(); };
  }
  sim::VirtualReader reader;
  FakeCp2110 chip;
  uint64_t nowUs = 1'000'000;
  FakeHidBackend hid;
  ScopedProviders providers{{std::make_shared<Cp2110Provider>()}};
};

TEST(Cp2110VirtualReader, ListedOpenedAndDrivenByExports) {
  ReaderBehindChip r;
  std::array<char, 1024> list{};
  ASSERT_EQ(UhfSearchHids(list.data()), 1);
  ASSERT_STREQ(list.data(), "0001A2B3");

  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, list.data(), 6), 1);
  EXPECT_EQ(r.chip.config(), hex("50 00 01 C2 00 00 00 03 00"));

  // Each request frame is one data report, stuffed bytes and all.
  r.chip.clearLog();
  unsigned char pa = 0xEE;
  EXPECT_EQ(UhfGetPaStatus(handle, &pa, 1), 1);
  EXPECT_EQ(pa, 0x00);
  EXPECT_EQ(r.chip.writes(), (std::vector<Bytes>{hex("06 AA 04 80 BF BC 55")}));

  r.chip.clearLog();
  // CRC 7B 55: its low byte goes out escaped.
  EXPECT_EQ(UhfSetPower(handle, 0x1E, 0x14, 1), 1);
  EXPECT_EQ(r.chip.writes(), (std::vector<Bytes>{hex("09 AA 06 82 1E 14 7B FF 55 55")}));
  unsigned char power = 0;
  EXPECT_EQ(UhfGetPower(handle, &power, 1), 1);
  EXPECT_EQ(power, 0x1E);

  unsigned char head[6] = {}, tail[3] = {};
  EXPECT_EQ(UhfGetVersion(handle, head, tail, 0), 1);

  unsigned char length = 0;
  unsigned char identity[64] = {};
  ASSERT_EQ(UhfInventorySingleTag(handle, &length, identity, 1), 1);
  EXPECT_EQ(length, ((identity[0] >> 3) + 1) * 2);

  // A memory read: the TID bank of that tag, addressed by its identity.
  const unsigned char password[4] = {};
  const unsigned char wordPointer[2] = {0x00, 0x00};
  unsigned char tid[8] = {};
  unsigned char error = 0;
  EXPECT_EQ(UhfReadDataByEPC(handle, password, 2, wordPointer, 4, identity, tid, &error, 1), 1);
  EXPECT_EQ(error, 0xFF);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_OK);

  EXPECT_EQ(UhfClosePort(&handle), 1);
  EXPECT_FALSE(r.chip.open());
  EXPECT_FALSE(r.chip.uartEnabled());
}

TEST(Cp2110VirtualReader, AnUnpluggedReaderFailsAtOnceAndSaysSo) {
  ReaderBehindChip r;
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenPort(&handle, "0001A2B3", 6), 1);
  unsigned char power = 0;
  ASSERT_EQ(UhfGetPower(handle, &power, 0), 1);

  r.chip.unplug();
  EXPECT_EQ(UhfGetPower(handle, &power, 0), 0);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_DEVICE_GONE);
  unsigned char pa = 0;
  EXPECT_EQ(UhfGetPaStatus(handle, &pa, 0), 0);
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_DEVICE_GONE);
  EXPECT_TRUE(r.chip.timeouts().empty()) << "nothing waited for a reply";
  EXPECT_EQ(UhfClosePort(&handle), 1);
  EXPECT_FALSE(r.chip.open());
}

}  // namespace
}  // namespace uhf
