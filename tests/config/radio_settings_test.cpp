#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;

TEST(RadioSettings, RequestFramesInBothModes) {
  const unsigned char freq23[2] = {0x03, 0x04};
  unsigned char b = 0;
  unsigned char pair[2] = {};
  struct Case {
    const char* name;
    std::function<int(DeviceHandle, int)> call;
    const char* plain;
    const char* crc;
  };
  const Case cases[] = {
      {"GetPaStatus", [&](DeviceHandle h, int f) { return UhfGetPaStatus(h, &b, f); },
       "AA 02 00 55", "AA 04 80 BF BC 55"},
      {"GetPower", [&](DeviceHandle h, int f) { return UhfGetPower(h, &b, f); }, "AA 02 01 55",
       "AA 04 81 AF 9D 55"},
      {"SetPower", [&](DeviceHandle h, int f) { return UhfSetPower(h, 1, 2, f); },
       "AA 04 02 01 02 55", "AA 06 82 01 02 1A EF 55"},
      {"GetFrequency",
       [&](DeviceHandle h, int f) { return UhfGetFrequency(h, &b, &b, pair, &b, &b, &b, f); },
       "AA 02 05 55", "AA 04 85 EF 19 55"},
      {"SetFrequency",
       [&](DeviceHandle h, int f) { return UhfSetFrequency(h, 1, 2, freq23, 5, 6, 7, f); },
       "AA 09 06 01 02 03 04 05 06 07 55", "AA 0B 86 01 02 03 04 05 06 07 B8 CF 55"},
  };
  for (const Case& c : cases) {
    for (int crcFlag : {0, 1}) {
      ScriptedBridge bridge;
      c.call(bridge.handle(), crcFlag);
      EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(crcFlag ? c.crc : c.plain)))
          << c.name << " crcFlag " << crcFlag;
    }
  }
}

TEST(SetPower, LowBytesOfTheArgumentsAreSentStuffed) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 03 02 00 55"));
  EXPECT_EQ(UhfSetPower(bridge.handle(), 0x155, 0x1AA, 0), 1);
  EXPECT_EQ(bridge.written(), hex("AA 04 02 FF 55 FF AA 55"));
}

// The two reads of the amplifier and the power judge the same status byte by different rules.
TEST(RadioSettings, PowerTakesBit7ClearWherePaStatusWantsZero) {
  struct Case {
    uint8_t status;
    int power;
    int paStatus;
  };
  for (Case c :
       {Case{0x00, 1, 1}, Case{0x01, 1, 0}, Case{0x05, 1, 0}, Case{0x7F, 1, 0}, Case{0x80, 0, 0}}) {
    ScriptedBridge bridge;
    bridge.queue(Bytes{0xAA, 0x04, 0x01, c.status, 0x1E, 0x55});
    bridge.queue(Bytes{0xAA, 0x03, 0x00, c.status, 0x55});
    unsigned char power = 0xEE;
    unsigned char paStatus = 0xEE;
    EXPECT_EQ(UhfGetPower(bridge.handle(), &power, 0), c.power) << int(c.status);
    EXPECT_EQ(power, c.power ? 0x1E : 0xEE);
    EXPECT_EQ(UhfGetPaStatus(bridge.handle(), &paStatus, 0), c.paStatus) << int(c.status);
    EXPECT_EQ(paStatus, c.paStatus ? 0x00 : 0xEE);
  }
}

TEST(RadioSettings, FrequencyReadIsWrittenBackInTheSameOrder) {
  ScriptedBridge bridge;
  // Setting bytes that need escapes on the wire both ways.
  bridge.queueFrame(test::replyFrame(hex("85 00 11 AA 55 FF 22 33 44"), true));
  bridge.queueFrame(test::replyFrame(hex("86 00"), true));
  unsigned char f0 = 0, f1 = 0, f4 = 0, f5 = 0, f6 = 0;
  unsigned char f23[2] = {};
  ASSERT_EQ(UhfGetFrequency(bridge.handle(), &f0, &f1, f23, &f4, &f5, &f6, 1), 1);
  EXPECT_EQ((Bytes{f0, f1, f23[0], f23[1], f4, f5, f6}), hex("11 AA 55 FF 22 33 44"));

  bridge.clearWritten();
  ASSERT_EQ(UhfSetFrequency(bridge.handle(), f0, f1, f23, f4, f5, f6, 1), 1);
  EXPECT_EQ(test::toHex(bridge.written()),
            test::toHex(test::stuff(hex("AA 0B 86 11 AA 55 FF 22 33 44 BB AA 55"))));
}

TEST(RadioSettings, FailuresWriteNoOutArgument) {
  struct Case {
    const char* name;
    Bytes power;      // reply to UhfGetPower
    Bytes frequency;  // reply to UhfGetFrequency
    UhfLinkError linkError;
  };
  const Case cases[] = {
      {"no reply", {}, {}, UHF_LINK_NO_REPLY},
      {"echo of another code", hex("AA 04 02 00 1E 55"), hex("AA 0A 06 00 01 02 03 04 05 06 07 55"),
       UHF_LINK_WRONG_CODE},
      {"bit 7 of the status set", hex("AA 04 01 80 1E 55"),
       hex("AA 0A 05 81 01 02 03 04 05 06 07 55"), UHF_LINK_OK},
      {"payload one byte short", hex("AA 03 01 00 55"), hex("AA 09 05 00 01 02 03 04 05 06 55"),
       UHF_LINK_REPLY_TOO_SHORT},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(c.power);
    unsigned char power = 0xEE;
    EXPECT_EQ(UhfGetPower(bridge.handle(), &power, 0), 0) << c.name;
    EXPECT_EQ(power, 0xEE) << c.name;
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), c.linkError) << c.name;

    ScriptedBridge second;
    second.queue(c.frequency);
    std::array<unsigned char, 7> f;
    f.fill(0xEE);
    EXPECT_EQ(UhfGetFrequency(second.handle(), &f[0], &f[1], &f[2], &f[4], &f[5], &f[6], 0), 0)
        << c.name;
    EXPECT_EQ(Bytes(f.begin(), f.end()), Bytes(7, 0xEE)) << c.name;
    EXPECT_EQ(UhfGetLinkError(second.handle()), c.linkError) << c.name;
  }
}

}  // namespace
}  // namespace uhf
