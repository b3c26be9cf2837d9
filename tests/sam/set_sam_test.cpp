// UhfSetSAM: the four APDU cases on the wire, what is refused, and the status rules.
#include <gtest/gtest.h>

#include <array>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::concat;
using test::hex;
using test::ScriptedBridge;

constexpr unsigned char kUntouched = 0xEE;
constexpr int kNoLe = -1;  // responseLength left as the caller set it

// The caller's out-arguments, preset so that a write shows.
struct Outputs {
  std::array<unsigned char, 256> data;
  int responseLength = kNoLe;
  unsigned char sw1 = kUntouched;
  unsigned char sw2 = kUntouched;
  unsigned char status = kUntouched;
  Outputs() { data.fill(kUntouched); }

  int call(ScriptedBridge& bridge, const Bytes& apdu, int crcFlag, int apduLength = -1) {
    return UhfSetSAM(bridge.handle(), apdu.data(), apduLength < 0 ? int(apdu.size()) : apduLength,
                     data.data(), &responseLength, &sw1, &sw2, &status, crcFlag);
  }
  bool swUntouched() const { return sw1 == kUntouched && sw2 == kUntouched; }
  bool dataUntouched() const { return data[0] == kUntouched; }
};

// Case 3 APDU of `size` bytes: header, Lc = size - 5, data.
Bytes case3(size_t size) {
  Bytes apdu = hex("00 D6 00 00");
  apdu.push_back(uint8_t(size - 5));
  apdu.resize(size, 0x11);
  return apdu;
}

TEST(SetSam, SendsEachApduCaseUnchangedAndWritesLeBeforeTheExchange) {
  struct Case {
    const char* apdu;
    int crcFlag;
    const char* wire;
    int responseLength;
  };
  const Case cases[] = {
      {"00 A4 04 00", 0, "AA 06 43 00 A4 04 00 55", kNoLe},
      {"00 A4 04 00", 1, "AA 08 C3 00 A4 04 00 8C 5F 55", kNoLe},
      {"00 B0 00 00 10", 0, "AA 07 43 00 B0 00 00 10 55", 16},
      {"00 B0 00 00 00", 0, "AA 07 43 00 B0 00 00 00 55", 0},  // 5 bytes: case 2, Le 0
      {"00 A4 04 00 02 3F 00", 0, "AA 09 43 00 A4 04 00 02 3F 00 55", kNoLe},
      {"00 A4 04 00 02 AA 55", 0, "AA 09 43 00 A4 04 00 02 FF AA FF 55 55", kNoLe},
      {"00 A4 04 00 01 3F 08", 0, "AA 09 43 00 A4 04 00 01 3F 08 55", 8},
      {"00 A4 04 00 01 3F 08", 1, "AA 0B C3 00 A4 04 00 01 3F 08 ED 0E 55", 8},
      {"00 84 00 00 00 08", 0, "AA 08 43 00 84 00 00 00 08 55", 8},  // Lc 0: case 4, no data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apdu);
    ScriptedBridge bridge;  // silent: the exchange times out
    Outputs out;
    EXPECT_EQ(out.call(bridge, hex(c.apdu), c.crcFlag), 0);
    EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.wire)));
    EXPECT_EQ(out.responseLength, c.responseLength);
    EXPECT_EQ(out.status, kUntouched);
    EXPECT_TRUE(out.swUntouched());
    EXPECT_TRUE(out.dataUntouched());
  }
}

TEST(SetSam, OnlyTheLowByteOfTheLengthCounts) {
  ScriptedBridge bridge;
  Outputs out;
  out.call(bridge, hex("00 A4 04 00 99"), 0, 0x104);
  EXPECT_EQ(bridge.written(), hex("AA 06 43 00 A4 04 00 55"));
}

TEST(SetSam, RefusesApdusOfNoCaseAndFramesOverTheShortForm) {
  struct Case {
    const char* what;
    Bytes apdu;
    int crcFlag;
    bool sent;
    int responseLength;
  };
  Bytes longCase4 = case3(125);  // Lc 120 + 6: case 4 with Le 0x11, L = 128
  longCase4[4] = 120;
  const Case cases[] = {
      {"3 bytes", hex("00 A4 04"), 0, false, kNoLe},
      {"empty", Bytes{}, 0, false, kNoLe},
      {"9 bytes, Lc 2", hex("00 A4 04 00 02 3F 00 3F 00"), 0, false, kNoLe},
      {"6 bytes, Lc 2", hex("00 A4 04 00 02 3F"), 0, false, kNoLe},
      {"125 bytes plain: L 127", case3(125), 0, true, kNoLe},
      {"126 bytes plain: L 128", case3(126), 0, false, kNoLe},
      {"123 bytes CRC: L 127", case3(123), 1, true, kNoLe},
      {"124 bytes CRC: L 128", case3(124), 1, false, kNoLe},
      // Too long to frame fails like a lost exchange: Le is already written.
      {"case 4 of 126 bytes", concat({longCase4, {0x05}}), 0, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBridge bridge;
    Outputs out;
    EXPECT_EQ(out.call(bridge, c.apdu, c.crcFlag), 0);
    EXPECT_EQ(bridge.written().empty(), !c.sent);
    if (!c.sent) {
      EXPECT_TRUE(bridge.log().empty());
    }
    EXPECT_EQ(out.responseLength, c.responseLength);
    EXPECT_EQ(out.status, kUntouched);
    EXPECT_TRUE(out.swUntouched());
  }

  ScriptedBridge bridge;
  Outputs out;
  EXPECT_EQ(UhfSetSAM(bridge.handle(), nullptr, 5, out.data.data(), &out.responseLength, &out.sw1,
                      &out.sw2, &out.status, 0),
            0);
  EXPECT_TRUE(bridge.log().empty());
  EXPECT_EQ(out.responseLength, kNoLe);
}

TEST(SetSam, StatusByteDecidesResultAndWhatIsUnpacked) {
  struct Case {
    uint8_t statusByte;
    int crcFlag;
    int result;
    uint8_t status;
    bool unpacked;
  };
  const Case cases[] = {
      {0x00, 0, 1, 0x00, true},  {0x00, 1, 1, 0x00, true},  {0x01, 0, 1, 0x00, true},
      {0x7F, 1, 1, 0x00, true},  {0x81, 0, 0, 0x81, true},  {0x81, 1, 0, 0x81, true},
      {0x80, 0, 0, 0x80, false}, {0x83, 0, 0, 0x83, false}, {0xFF, 0, 0, 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.statusByte) << " crc " << c.crcFlag);
    ScriptedBridge bridge;
    const uint8_t code = c.crcFlag ? 0xC3 : 0x43;
    bridge.queueFrame(
        test::replyFrame({code, c.statusByte, 0x11, 0x22, 0x33, 0x90, 0x00}, c.crcFlag));
    Outputs out;
    EXPECT_EQ(out.call(bridge, hex("00 B0 00 00 03"), c.crcFlag), c.result);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.responseLength, 3);
    if (c.unpacked) {
      EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + 4), hex("11 22 33 EE"));
      EXPECT_EQ(out.sw1, 0x90);
      EXPECT_EQ(out.sw2, 0x00);
    } else {
      EXPECT_TRUE(out.dataUntouched());
      EXPECT_TRUE(out.swUntouched());
    }
  }
}

TEST(SetSam, StatusWordsFollowTheLeResponseBytesInEveryCase) {
  struct Case {
    const char* apdu;
    const char* payload;
    size_t le;
  };
  const Case cases[] = {
      {"00 A4 04 00", "6A 82", 0},
      {"00 B0 00 00 00", "62 83", 0},  // Le 0: nothing copied, SW from bytes 0 and 1
      {"00 A4 04 00 02 3F 00", "90 00 77", 0},
      {"00 A4 04 00 01 3F 02", "AB CD 63 C1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apdu);
    ScriptedBridge bridge;
    const Bytes payload = hex(c.payload);
    bridge.queueFrame(test::replyFrame(concat({hex("43 00"), payload})));
    Outputs out;
    EXPECT_EQ(out.call(bridge, hex(c.apdu), 0), 1);
    EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + c.le),
              Bytes(payload.begin(), payload.begin() + c.le));
    EXPECT_EQ(out.data[c.le], kUntouched);
    EXPECT_EQ(out.sw1, payload[c.le]);
    EXPECT_EQ(out.sw2, payload[c.le + 1]);
  }
}

TEST(SetSam, EchoOfTheOtherModeFailsWithTheStatusByteOnly) {
  struct Case {
    int crcFlag;
    Bytes reply;
  };
  const Case cases[] = {
      {1, test::replyFrame(hex("43 05 90 00"))},        // plain echo to a CRC request
      {0, test::replyFrame(hex("C3 05 90 00"), true)},  // CRC echo to a plain request
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queueFrame(c.reply);
    Outputs out;
    EXPECT_EQ(out.call(bridge, hex("00 A4 04 00"), c.crcFlag), 0);
    EXPECT_EQ(out.status, 0x05);
    EXPECT_TRUE(out.swUntouched());
  }
}

TEST(SetSam, ReplyShorterThanLePlusTwoIsAFailedRead) {
  struct Case {
    const char* apdu;
    const char* reply;
  };
  const Case cases[] = {
      {"00 B0 00 00 03", "AA 07 43 00 11 22 33 90 55"},  // one status word missing
      {"00 B0 00 00 03", "AA 07 43 81 11 22 33 90 55"},  // the same with 0x81
      {"00 A4 04 00", "AA 04 43 00 90 55"},
      {"00 A4 04 00", "AA 03 43 00 55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedBridge bridge;
    bridge.queue(hex(c.reply));
    Outputs out;
    EXPECT_EQ(out.call(bridge, hex(c.apdu), 0), 0);
    EXPECT_EQ(out.status, kUntouched);
    EXPECT_TRUE(out.swUntouched());
    EXPECT_TRUE(out.dataUntouched());
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_REPLY_TOO_SHORT);
  }
}

TEST(SetSam, LargeResponseInTheLongReplyFormArrivesWhole) {
  // Le 200 needs a reply of L 206: the reader must use the two-byte length form.
  Bytes response(200);
  for (size_t i = 0; i < response.size(); ++i)
    response[i] = uint8_t(i);
  ScriptedBridge bridge;
  bridge.queueFrame(test::replyFrame(concat({hex("C3 00"), response, hex("90 00")}), true));
  Outputs out;
  ASSERT_EQ(out.call(bridge, hex("00 B0 00 00 C8"), 1), 1);
  EXPECT_EQ(out.responseLength, 200);
  EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + 200), response);
  EXPECT_EQ(out.data[200], kUntouched);
  EXPECT_EQ(out.sw1, 0x90);
  EXPECT_EQ(out.sw2, 0x00);
}

TEST(SetSam, FailedWriteLeavesEverythingButLe) {
  ScriptedBridge bridge;
  bridge.failCall(ScriptedBridge::Op::Write, 1);
  bridge.queueFrame(test::replyFrame(hex("43 00 11 90 00")));
  Outputs out;
  EXPECT_EQ(out.call(bridge, hex("00 B0 00 00 01"), 0), 0);
  EXPECT_EQ(bridge.calls(ScriptedBridge::Op::Read), 0);
  EXPECT_EQ(out.responseLength, 1);
  EXPECT_EQ(out.status, kUntouched);
  EXPECT_TRUE(out.swUntouched());
  EXPECT_TRUE(out.dataUntouched());
}

}  // namespace
}  // namespace uhf
