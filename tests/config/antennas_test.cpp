#include <gtest/gtest.h>

#include <functional>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;

struct AntennaCall {
  const char* name;
  // Runs the export; `out` is its one-byte out-argument where it has one.
  std::function<int(DeviceHandle, unsigned char* out, int crcFlag)> call;
  uint8_t code;
};

const unsigned char kSetting = 0x05;

const AntennaCall kSetMultiAnt{
    "SetMultiANT",
    [](DeviceHandle h, unsigned char*, int f) { return UhfSetMultiANT(h, &kSetting, f); }, 0x31};
const AntennaCall kGetMultiAnt{
    "GetMultiANT",
    [](DeviceHandle h, unsigned char* out, int f) { return UhfGetMultiANT(h, out, f); }, 0x30};
const AntennaCall kCheckAnt{
    "CheckANT", [](DeviceHandle h, unsigned char* out, int f) { return UhfCheckANT(h, out, f); },
    0x03};
const AntennaCall kChooseAnt{
    "ChooseANT", [](DeviceHandle h, unsigned char*, int f) { return UhfChooseANT(h, 0x102, f); },
    0x04};

TEST(Antennas, FramesInBothModesAndTheByteReturned) {
  struct Case {
    const AntennaCall& call;
    const char* plain;
    const char* crc;
    int out;  // the out-argument after success; 0xEE where there is none
  };
  const Case cases[] = {
      {kSetMultiAnt, "AA 07 31 01 24 00 01 05 55", "AA 09 B1 01 24 00 01 05 AF 8B 55", 0xEE},
      {kGetMultiAnt, "AA 06 30 01 24 00 01 55", "AA 08 B0 01 24 00 01 EE 00 55", 0x42},
      {kCheckAnt, "AA 02 03 55", "AA 04 83 8F DF 55", 0x42},
      {kChooseAnt, "AA 03 04 02 55", "AA 05 84 02 2F 8D 55", 0xEE},
  };
  for (const Case& c : cases) {
    for (int crcFlag : {0, 1}) {
      ScriptedBridge bridge;
      bridge.queueFrame(test::replyFrame({uint8_t(c.call.code | (crcFlag ? 0x80 : 0)), 0x00, 0x42},
                                         crcFlag != 0));
      unsigned char out = 0xEE;
      EXPECT_EQ(c.call.call(bridge.handle(), &out, crcFlag), 1) << c.call.name;
      EXPECT_EQ(bridge.written(), hex(crcFlag ? c.crc : c.plain)) << c.call.name;
      EXPECT_EQ(out, c.out) << c.call.name;
    }
  }
}

// No export here hands a status back: every failure is a plain 0 with nothing written.
TEST(Antennas, FailuresReturnZeroAndWriteNothing) {
  struct Case {
    const AntennaCall& call;
    Bytes reply;
  };
  const Case cases[] = {
      {kSetMultiAnt, hex("AA 03 31 01 55")},
      {kGetMultiAnt, hex("AA 04 30 01 42 55")},
      {kGetMultiAnt, hex("AA 03 30 00 55")},  // no register byte
      {kCheckAnt, hex("AA 04 03 01 42 55")},
      {kCheckAnt, hex("AA 03 03 00 55")},  // no result byte
      {kCheckAnt, hex("AA 04 04 00 42 55")},
      {kChooseAnt, hex("AA 03 04 80 55")},
      {kChooseAnt, {}},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(c.reply);
    unsigned char out = 0xEE;
    EXPECT_EQ(c.call.call(bridge.handle(), &out, 0), 0)
        << c.call.name << " " << test::toHex(c.reply);
    EXPECT_EQ(out, 0xEE) << c.call.name << " " << test::toHex(c.reply);
  }
}

}  // namespace
}  // namespace uhf
