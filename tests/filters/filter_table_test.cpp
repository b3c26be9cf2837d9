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
using Op = ScriptedBridge::Op;
using Record = std::array<unsigned char, 41>;

// A record whose every byte tells where it came from: lead 01, params 02 03 04, second
// pointer byte 66, mask bytes C0 C1 ... DF, trail EE.
Record record(uint8_t recordLength, uint8_t pointer, uint8_t maskBits) {
  Record r{};
  r[0] = 0x01;
  r[1] = recordLength;
  r[2] = 0x02;
  r[3] = 0x03;
  r[4] = 0x04;
  r[5] = pointer;
  r[6] = 0x66;
  r[7] = maskBits;
  for (int i = 0; i < 32; ++i)
    r[size_t(8 + i)] = uint8_t(0xC0 + i);
  r[40] = 0xEE;
  return r;
}

Record filled(uint8_t value) {
  Record r;
  r.fill(value);
  return r;
}

Bytes filterReply(uint8_t code, uint8_t status, const char* body, bool crc = false) {
  return test::replyFrame(test::concat({{code, status}, hex(body)}), crc);
}

TEST(AddFilter, BodyCarriesThePointerAndMaskBytesTheRecordAnnounces) {
  struct Case {
    const char* name;
    Record filter;
    const char* wire;
  };
  const Case cases[] = {
      {"no mask, one-byte pointer", record(0x08, 0x7F, 0), "AA 0A 38 01 08 02 03 04 7F 00 EE 55"},
      // The record length goes out as the caller set it, even when it is wrong.
      {"16 bits: two whole bytes", record(0x33, 0x7F, 16),
       "AA 0C 38 01 33 02 03 04 7F 10 C0 C1 EE 55"},
      {"17 bits: a third, partial byte; two-byte pointer", record(0x0C, 0x81, 17),
       "AA 0E 38 01 0C 02 03 04 81 66 11 C0 C1 C2 EE 55"},
      {"255 bits: all 32 mask bytes", record(0x29, 0x81, 255),
       "AA 2B 38 01 29 02 03 04 81 66 FF FF"
       " C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF"
       " D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF EE 55"},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(hex("AA 03 38 00 55"));
    unsigned char status = 0xEE;
    EXPECT_EQ(UhfAddFilter(bridge.handle(), c.filter.data(), &status, 0), 1) << c.name;
    EXPECT_EQ(status, 0x00) << c.name;
    EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.wire))) << c.name;
  }
}

TEST(FilterTable, RequestFramesWithCrc) {
  const Record filter = record(0x08, 0x7F, 0);
  unsigned char status = 0;
  struct Case {
    const char* name;
    std::function<int(DeviceHandle)> call;
    const char* wire;
  };
  const Case cases[] = {
      {"add", [&](DeviceHandle h) { return UhfAddFilter(h, filter.data(), &status, 1); },
       "AA 0C B8 01 08 02 03 04 7F 00 EE 08 33 55"},
      {"delete", [&](DeviceHandle h) { return UhfDeleteFilterByIndex(h, 0x107, &status, 1); },
       "AA 05 B9 07 0C E1 55"},
      {"start get", [&](DeviceHandle h) { return UhfStartGetFilterByIndex(h, 7, 2, &status, 1); },
       "AA 06 BA 07 02 DC 4D 55"},
      {"select", [&](DeviceHandle h) { return UhfSelectFilterByIndex(h, 7, 2, &status, 1); },
       "AA 06 BB 07 02 EB 7D 55"},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    c.call(bridge.handle());
    EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.wire))) << c.name;
  }
}

// The four commands share the exchange but not the status they report: adding treats another
// echoed code like a lost reply, the others pass on its status byte; the read-back start
// succeeds on 0x01 alone.
TEST(FilterTable, StatusOutArgumentOnEachPath) {
  const Record filter = record(0x08, 0x7F, 0);
  struct Export {
    const char* name;
    std::function<int(DeviceHandle, unsigned char*)> call;
  };
  const Export add{"add", [&](DeviceHandle h, unsigned char* s) {
                     return UhfAddFilter(h, filter.data(), s, 0);
                   }};
  const Export del{"delete", [](DeviceHandle h, unsigned char* s) {
                     return UhfDeleteFilterByIndex(h, 7, s, 0);
                   }};
  const Export start{"start get", [](DeviceHandle h, unsigned char* s) {
                       return UhfStartGetFilterByIndex(h, 7, 2, s, 0);
                     }};
  const Export select{"select", [](DeviceHandle h, unsigned char* s) {
                        return UhfSelectFilterByIndex(h, 7, 2, s, 0);
                      }};
  struct Case {
    const Export& call;
    Bytes reply;
    int result;
    int status;
  };
  const Case cases[] = {
      {add, hex("AA 03 38 00 55"), 1, 0x00},
      {add, hex("AA 03 38 05 55"), 0, 0x05},
      {add, hex("AA 03 39 05 55"), 0, 0xFF},
      {add, test::replyFrame({0xB8, 0x00}, true), 0, 0xFF},
      {add, {}, 0, 0xFF},
      {del, hex("AA 03 39 00 55"), 1, 0x00},
      {del, hex("AA 03 39 05 55"), 0, 0x05},
      {del, hex("AA 03 38 05 55"), 0, 0x05},
      {del, test::replyFrame({0xB9, 0x00}, true), 0, 0x00},
      {del, hex("AA 02 39 55"), 0, 0xFF},
      {del, {}, 0, 0xFF},
      {start, hex("AA 03 3A 01 55"), 1, 0x01},
      {start, hex("AA 03 3A 00 55"), 0, 0x00},
      {start, hex("AA 03 3A 81 55"), 0, 0x81},
      {start, hex("AA 03 3B 01 55"), 0, 0x01},
      {start, {}, 0, 0xFF},
      {select, hex("AA 03 3B 00 55"), 1, 0x00},
      {select, hex("AA 03 3B 05 55"), 0, 0x05},
      {select, hex("AA 03 3A 07 55"), 0, 0x07},
      {select, {}, 0, 0xFF},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(c.reply);
    unsigned char status = 0xEE;
    EXPECT_EQ(c.call.call(bridge.handle(), &status), c.result)
        << c.call.name << ": " << test::toHex(c.reply);
    EXPECT_EQ(status, c.status) << c.call.name << ": " << test::toHex(c.reply);
  }
}

TEST(AddFilter, NullRecordSendsNothing) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 03 38 00 55"));
  unsigned char status = 0xEE;
  EXPECT_EQ(UhfAddFilter(bridge.handle(), nullptr, &status, 0), 0);
  EXPECT_EQ(status, 0xEE);
  EXPECT_TRUE(bridge.log().empty());
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT);
}

TEST(FilterTable, WriteFailureReportsNoReplyAndReadsNothing) {
  ScriptedBridge bridge;
  bridge.failCall(Op::Write, 1);
  bridge.queue(hex("AA 03 39 00 55"));
  unsigned char status = 0xEE;
  EXPECT_EQ(UhfDeleteFilterByIndex(bridge.handle(), 7, &status, 0), 0);
  EXPECT_EQ(status, 0xFF);
  EXPECT_EQ(bridge.calls(Op::Read), 0);
}

TEST(ReadFilterByIndex, ReadBackInBothModesUntilNoMoreReplies) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 03 3A 01 55"));
  // One-byte pointer, 24 mask bits.
  bridge.queueFrame(filterReply(0x3A, 0x00, "10 0B 20 21 22 33 18 A1 A2 A3 E1"));
  // Two-byte pointer, 9 mask bits, in CRC mode.
  bridge.queueFrame(filterReply(0xBA, 0x01, "11 0B 30 31 32 81 05 09 B1 B2 E2", true));
  unsigned char status = 0xEE;
  ASSERT_EQ(UhfStartGetFilterByIndex(bridge.handle(), 7, 2, &status, 0), 1);
  EXPECT_EQ(status, 0x01);
  EXPECT_EQ(bridge.written(), hex("AA 04 3A 07 02 55"));
  bridge.clearWritten();

  Record first = filled(0x77);
  ASSERT_EQ(UhfReadFilterByIndex(bridge.handle(), &status, first.data()), 1);
  EXPECT_EQ(status, 0x00);
  Record expected = filled(0x77);  // byte 6 and the mask past three bytes keep their contents
  for (auto [at, value] : {std::pair{0, 0x10},
                           {1, 0x0B},
                           {2, 0x20},
                           {3, 0x21},
                           {4, 0x22},
                           {5, 0x33},
                           {7, 0x18},
                           {8, 0xA1},
                           {9, 0xA2},
                           {10, 0xA3},
                           {40, 0xE1}})
    expected[size_t(at)] = uint8_t(value);
  EXPECT_EQ(first, expected);

  Record second = filled(0x77);
  ASSERT_EQ(UhfReadFilterByIndex(bridge.handle(), &status, second.data()), 1);
  EXPECT_EQ(status, 0x01);
  expected = filled(0x77);
  for (auto [at, value] : {std::pair{0, 0x11},
                           {1, 0x0B},
                           {2, 0x30},
                           {3, 0x31},
                           {4, 0x32},
                           {5, 0x81},
                           {6, 0x05},
                           {7, 0x09},
                           {8, 0xB1},
                           {9, 0xB2},
                           {40, 0xE2}})
    expected[size_t(at)] = uint8_t(value);
  EXPECT_EQ(second, expected);

  Record third = filled(0x77);
  EXPECT_EQ(UhfReadFilterByIndex(bridge.handle(), &status, third.data()), 0);
  EXPECT_EQ(status, 0xFF);
  EXPECT_EQ(third, filled(0x77));
  EXPECT_TRUE(bridge.written().empty()) << "collecting sends nothing";
}

TEST(ReadFilterByIndex, TrailByteIsWhereTheReadersRecordLengthSays) {
  struct Case {
    const char* body;
    uint8_t trail;
  };
  const Case cases[] = {
      {"10 0B 20 21 22 33 18 A1 A2 A3 D0 E1", 0xD0},  // right after the three mask bytes
      {"10 0C 20 21 22 33 18 A1 A2 A3 D0 E1", 0xE1},  // one byte further than the mask end
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queueFrame(filterReply(0x3A, 0x00, c.body));
    unsigned char status = 0xEE;
    Record r = filled(0x77);
    ASSERT_EQ(UhfReadFilterByIndex(bridge.handle(), &status, r.data()), 1) << c.body;
    EXPECT_EQ(r[40], c.trail) << c.body;
    EXPECT_EQ(r[11], 0x77) << c.body;
  }
}

TEST(ReadFilterByIndex, RejectedRepliesLeaveTheRecordUntouched) {
  struct Case {
    const char* name;
    Bytes reply;
    int status;
    UhfLinkError linkError;
  };
  const Case cases[] = {
      {"status 0x02", filterReply(0x3A, 0x02, "10 08 20 21 22 33 00 E1"), 0x02, UHF_LINK_OK},
      {"L = 8", hex("AA 08 3A 00 10 08 20 21 22 55"), 0x00, UHF_LINK_OK},
      {"reply to another command", filterReply(0x3B, 0x00, "10 08 20 21 22 33 00 E1"), 0xFF,
       UHF_LINK_OK},
      {"no reply", {}, 0xFF, UHF_LINK_NO_REPLY},
      {"mask shorter than its bit count", filterReply(0x3A, 0x00, "10 0B 20 21 22 33 18 A1 A2"),
       0xFF, UHF_LINK_REPLY_TOO_SHORT},
      {"mask past the body, trail byte inside it",
       filterReply(0x3A, 0x00, "10 09 20 21 22 33 18 A1 D0"), 0xFF, UHF_LINK_REPLY_TOO_SHORT},
      {"second pointer byte missing", filterReply(0x3A, 0x01, "10 09 20 21 22 81"), 0xFF,
       UHF_LINK_REPLY_TOO_SHORT},
      {"record length past the body", filterReply(0x3A, 0x00, "10 09 20 21 22 33 00 E1"), 0xFF,
       UHF_LINK_REPLY_TOO_SHORT},
      {"record length 0", filterReply(0x3A, 0x00, "10 00 20 21 22 33 00 E1"), 0xFF,
       UHF_LINK_REPLY_TOO_SHORT},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(test::stuff(c.reply));
    unsigned char status = 0xEE;
    Record r = filled(0x77);
    EXPECT_EQ(UhfReadFilterByIndex(bridge.handle(), &status, r.data()), 0) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(r, filled(0x77)) << c.name;
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), c.linkError) << c.name;
  }
}

}  // namespace
}  // namespace uhf
