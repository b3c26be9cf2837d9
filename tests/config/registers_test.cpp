#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;
using Op = ScriptedBridge::Op;

// n register bytes 01 02 03 ..., so that a copy from the wrong position shows.
Bytes registerBytes(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = uint8_t(i + 1);
  return data;
}

Bytes readReply(uint8_t code, const Bytes& data, bool crc) {
  return test::replyFrame(test::concat({{code, 0x00}, data}), crc);
}

TEST(GetRegister, ReadsOneByteInBothModes) {
  ScriptedBridge plain;
  plain.queue(hex("AA 04 30 00 5A 55"));
  unsigned char status = 0xEE;
  unsigned char data = 0;
  ASSERT_EQ(UhfGetRegister(plain.handle(), 0x0124, 1, &status, &data, 0), 1);
  EXPECT_EQ(plain.written(), hex("AA 06 30 01 24 00 01 55"));
  EXPECT_EQ(data, 0x5A);
  EXPECT_EQ(status, 0x00);

  ScriptedBridge crc;
  crc.queueFrame(readReply(0xB0, {0x5B}, true));
  ASSERT_EQ(UhfGetRegister(crc.handle(), 0x0124, 1, &status, &data, 1), 1);
  EXPECT_EQ(crc.written(), hex("AA 08 B0 01 24 00 01 EE 00 55"));
  EXPECT_EQ(data, 0x5B);
}

TEST(GetRegister, LongReplyFromTheLengthWhereLPasses127) {
  struct Case {
    int crcFlag;
    int length;
    const char* request;
    bool longReply;
  };
  const Case cases[] = {
      {0, 124, "AA 06 30 00 00 00 7C 55", false},
      {0, 125, "AA 06 30 00 00 00 7D 55", true},
      {1, 122, "AA 08 B0 00 00 00 7A 0D 4E 55", false},
      {1, 123, "AA 08 B0 00 00 00 7B 1D 6F 55", true},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    const Bytes reply =
        readReply(c.crcFlag ? 0xB0 : 0x30, registerBytes(size_t(c.length)), c.crcFlag != 0);
    ASSERT_EQ((reply[1] & 0x80) != 0, c.longReply) << "fixture: reply form";
    bridge.queueFrame(reply);
    unsigned char status = 0xEE;
    std::vector<unsigned char> data(size_t(c.length) + 1, 0xEE);
    ASSERT_EQ(UhfGetRegister(bridge.handle(), 0, c.length, &status, data.data(), c.crcFlag), 1)
        << c.length;
    EXPECT_EQ(bridge.written(), hex(c.request)) << c.length;
    EXPECT_EQ(Bytes(data.begin(), data.end() - 1), registerBytes(size_t(c.length))) << c.length;
    EXPECT_EQ(data.back(), 0xEE) << "nothing past the range";
  }
}

TEST(GetRegister, LengthZeroReadsToTheEndOfTheSpace) {
  struct Case {
    int address;
    const char* request;
    size_t count;
  };
  for (Case c :
       {Case{0x000, "AA 06 30 00 00 00 00 55", 512}, Case{0x100, "AA 06 30 01 00 00 00 55", 256}}) {
    ScriptedBridge bridge;
    bridge.queueFrame(readReply(0x30, registerBytes(c.count), false));
    unsigned char status = 0xEE;
    std::vector<unsigned char> data(600, 0xEE);
    ASSERT_EQ(UhfGetRegister(bridge.handle(), c.address, 0, &status, data.data(), 0), 1);
    EXPECT_EQ(bridge.written(), hex(c.request));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + long(c.count)), registerBytes(c.count));
    EXPECT_EQ(data[c.count], 0xEE) << "nothing past 512 - address bytes";
  }
}

// Near the end of the space a whole-range read is small enough for a short reply; the reply's
// own length bytes say where the data stand.
TEST(GetRegister, ShortReplyToAWholeRangeReadIsReadAsShort) {
  ScriptedBridge bridge;
  const Bytes reply = readReply(0x30, registerBytes(16), false);  // 512 - 0x1F0 bytes
  ASSERT_EQ(reply[1], 16 + 3);
  bridge.queueFrame(reply);
  unsigned char status = 0xEE;
  std::vector<unsigned char> data(16, 0xEE);
  ASSERT_EQ(UhfGetRegister(bridge.handle(), 0x1F0, 0, &status, data.data(), 0), 1);
  EXPECT_EQ(Bytes(data.begin(), data.end()), registerBytes(16));
}

TEST(SetRegister, LongFormFromL129InBothModes) {
  struct Case {
    int crcFlag;
    int length;
    const char* head;  // up to the first data byte
    const char* tail;  // after the last data byte
  };
  const Case cases[] = {
      {0, 121, "AA 7F 31 00 00 00 79", "55"},
      {0, 122, "AA 81 01 31 00 00 00 7A", "55"},
      {1, 119, "AA 7F B1 00 00 00 77", "5F 1E 55"},
      {1, 120, "AA 81 01 B1 00 00 00 78", "6C 46 55"},
  };
  for (const Case& c : cases) {
    // The reader's refusal reaches `status` whichever form the request took.
    for (uint8_t replyStatus : {0x00, 0x04}) {
      ScriptedBridge bridge;
      const uint8_t code = c.crcFlag ? 0xB1 : 0x31;
      bridge.queueFrame(test::replyFrame({code, replyStatus}, c.crcFlag != 0));
      const Bytes data(size_t(c.length), 0x01);
      unsigned char status = 0xEE;
      EXPECT_EQ(UhfSetRegister(bridge.handle(), 0, c.length, data.data(), &status, c.crcFlag),
                replyStatus == 0 ? 1 : 0);
      EXPECT_EQ(status, replyStatus);
      EXPECT_EQ(test::toHex(bridge.written()),
                test::toHex(test::concat({hex(c.head), data, hex(c.tail)})))
          << c.length << " crcFlag " << c.crcFlag;
    }
  }
}

// The two register exports differ on what `status` shows when no valid reply came.
TEST(Registers, StatusOnEveryFailurePath) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBridge&, uint8_t code)> script;
    int getStatus;  // what UhfGetRegister leaves in status
    int setStatus;  // what UhfSetRegister leaves in status (0xEE: untouched)
  };
  const Case cases[] = {
      {"write fails", [](ScriptedBridge& b, uint8_t) { b.failCall(Op::Write, 2); }, 0xFF, 0xEE},
      {"no reply", [](ScriptedBridge&, uint8_t) {}, 0xFF, 0xEE},
      {"echo of another code",
       [](ScriptedBridge& b, uint8_t) { b.queue(hex("AA 04 32 00 01 55")); }, 0xFF, 0xEE},
      {"reply in CRC mode to a plain request",
       [](ScriptedBridge& b, uint8_t code) {
         b.queueFrame(test::replyFrame({uint8_t(code | 0x80), 0x00, 0x01}, true));
       },
       0xFF, 0xEE},
      {"no status byte",
       [](ScriptedBridge& b, uint8_t code) {
         b.queue(Bytes{0xAA, 0x02, code, 0x55});
       },
       0xFF, 0xEE},
      {"reader refuses",
       [](ScriptedBridge& b, uint8_t code) {
         b.queue(Bytes{0xAA, 0x04, code, 0x03, 0x01, 0x55});
       },
       0x03, 0x03},
      {"success",
       [](ScriptedBridge& b, uint8_t code) {
         b.queue(Bytes{0xAA, 0x04, code, 0x00, 0x01, 0x55});
       },
       0x00, 0x00},
  };
  for (const Case& c : cases) {
    const bool succeeds = c.getStatus == 0x00;
    ScriptedBridge getBridge;
    c.script(getBridge, 0x30);
    unsigned char status = 0xEE;
    unsigned char data = 0xEE;
    EXPECT_EQ(UhfGetRegister(getBridge.handle(), 0x10, 1, &status, &data, 0), succeeds ? 1 : 0)
        << c.name;
    EXPECT_EQ(status, c.getStatus) << c.name;
    EXPECT_EQ(data, succeeds ? 0x01 : 0xEE) << c.name;

    ScriptedBridge setBridge;
    c.script(setBridge, 0x31);
    status = 0xEE;
    EXPECT_EQ(UhfSetRegister(setBridge.handle(), 0x10, 1, &data, &status, 0), succeeds ? 1 : 0)
        << c.name;
    EXPECT_EQ(status, c.setStatus) << c.name;
  }
}

TEST(GetRegister, ReplyShorterThanTheRangeFailsWithoutWriting) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 05 30 00 01 02 55"));  // two of the four bytes asked for
  unsigned char status = 0xEE;
  unsigned char data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(UhfGetRegister(bridge.handle(), 0, 4, &status, data, 0), 0);
  EXPECT_EQ(status, 0xFF);
  EXPECT_EQ(Bytes(data, data + 4), Bytes(4, 0xEE));
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_REPLY_TOO_SHORT);
}

// What cannot be framed or whose reply could not be received is refused before anything is
// sent; the largest requests that fit still go out.
TEST(Registers, RequestsThatCannotFitAreRefusedUnsent) {
  const std::vector<unsigned char> data(2048, 0x01);
  std::vector<unsigned char> out(2048, 0);
  struct Case {
    const char* name;
    bool get;
    int length;
    int crcFlag;
    bool sent;
  };
  const Case cases[] = {
      {"read, negative length", true, -1, 0, false},
      {"read, largest reply", true, 2042, 0, true},
      {"read, reply one byte over", true, 2043, 0, false},
      {"read, largest reply with CRC", true, 2040, 1, true},
      {"read, reply over with CRC", true, 2041, 1, false},
      {"read, more than 16 bits", true, 0x10000, 0, false},
      {"write, negative length", false, -1, 0, false},
      {"write, largest frame", false, 2039, 0, true},
      {"write, frame one byte over", false, 2040, 0, false},
      {"write, largest frame with CRC", false, 2037, 1, true},
      {"write, frame over with CRC", false, 2038, 1, false},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    unsigned char status = 0xEE;
    const int result =
        c.get ? UhfGetRegister(bridge.handle(), 0, c.length, &status, out.data(), c.crcFlag)
              : UhfSetRegister(bridge.handle(), 0, c.length, data.data(), &status, c.crcFlag);
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(bridge.calls(Op::Write) > 0, c.sent) << c.name;
    if (!c.sent) {
      EXPECT_EQ(bridge.calls(Op::Flush), 0) << c.name;
      EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT) << c.name;
    }
    EXPECT_EQ(status, c.get ? 0xFF : 0xEE) << c.name;
  }
}

TEST(Registers, ReadGivesUpAfter200MillisecondsWriteWaits800) {
  const unsigned char data = 0x01;
  unsigned char out = 0;
  unsigned char status = 0;
  for (uint32_t delayMs : {150u, 300u}) {
    ScriptedBridge get;
    get.setTimeouts(50, 50);
    get.queue(hex("AA 04 30 00 01 55"), delayMs);
    EXPECT_EQ(UhfGetRegister(get.handle(), 0, 1, &status, &out, 0), delayMs < 200 ? 1 : 0)
        << delayMs;

    ScriptedBridge set;
    set.setTimeouts(50, 50);
    set.queue(hex("AA 03 31 00 55"), delayMs * 4);
    EXPECT_EQ(UhfSetRegister(set.handle(), 0, 1, &data, &status, 0), delayMs < 200 ? 1 : 0)
        << delayMs * 4;
  }
}

TEST(Registers, ResetAndSaveFramesAndStatusRule) {
  struct Case {
    const char* name;
    int (*call)(DeviceHandle, int);
    uint8_t code;
    const char* plain;
    const char* crc;
  };
  const Case cases[] = {
      {"reset", UhfResetRegister, 0x32, "AA 02 32 55", "AA 04 B2 A9 AD 55"},
      {"save", UhfSaveRegister, 0x33, "AA 02 33 55", "AA 04 B3 B9 8C 55"},
  };
  for (const Case& c : cases) {
    for (int crcFlag : {0, 1}) {
      for (uint8_t replyStatus : {0x00, 0x01}) {
        ScriptedBridge bridge;
        bridge.queueFrame(
            test::replyFrame({uint8_t(c.code | (crcFlag ? 0x80 : 0)), replyStatus}, crcFlag != 0));
        EXPECT_EQ(c.call(bridge.handle(), crcFlag), replyStatus == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(bridge.written(), hex(crcFlag ? c.crc : c.plain)) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace uhf
