// The SR commands: an APDU whose answer the reader keeps in SR A or SR B, and reading an SR.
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

constexpr unsigned char kUntouched = 0xEE;

using SamToSr = int (*)(DeviceHandle, const unsigned char*, int, unsigned char*, unsigned char*,
                        unsigned char*, int);

struct SrExport {
  const char* name;
  SamToSr call;
  uint8_t code;
};
const SrExport kSrExports[] = {
    {"SR A", UhfGetInfoSAMtoSRA, 0x44},
    {"SR B", UhfGetInfoSAMtoSRB, 0x45},
};

struct StatusWords {
  unsigned char sw1 = kUntouched;
  unsigned char sw2 = kUntouched;
  unsigned char status = kUntouched;

  int call(const SrExport& sr, ScriptedBridge& bridge, const Bytes& apdu, int crcFlag) {
    return sr.call(bridge.handle(), apdu.data(), int(apdu.size()), &sw1, &sw2, &status, crcFlag);
  }
  bool swUntouched() const { return sw1 == kUntouched && sw2 == kUntouched; }
};

TEST(SamToSr, FramesCarryTheApduUnderEachSrCode) {
  struct Case {
    SrExport sr;
    const char* apdu;
    int crcFlag;
    const char* wire;
  };
  const Case cases[] = {
      {kSrExports[0], "00 B0 00 00", 0, "AA 06 44 00 B0 00 00 55"},
      {kSrExports[1], "00 B0 00 00 10", 0, "AA 07 45 00 B0 00 00 10 55"},
      {kSrExports[1], "00 B0 00 00 10", 1, "AA 09 C5 00 B0 00 00 10 3B 2C 55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    ScriptedBridge bridge;
    StatusWords out;
    EXPECT_EQ(out.call(c.sr, bridge, hex(c.apdu), c.crcFlag), 0);  // silent reader
    EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.wire)));
    EXPECT_EQ(out.status, kUntouched);
    EXPECT_TRUE(out.swUntouched());
  }
}

TEST(SamToSr, StatusWordsAreTheFirstTwoPayloadBytesWhateverTheLe) {
  for (const SrExport& sr : kSrExports) {
    SCOPED_TRACE(sr.name);
    ScriptedBridge bridge;
    bridge.queueFrame(test::replyFrame({sr.code, 0x00, 0x90, 0x00, 0x12, 0x34}));
    StatusWords out;
    EXPECT_EQ(out.call(sr, bridge, hex("00 B0 00 00 10"), 0), 1);
    EXPECT_EQ(out.sw1, 0x90);
    EXPECT_EQ(out.sw2, 0x00);
    EXPECT_EQ(out.status, 0x00);
  }
}

TEST(SamToSr, StatusByteDecidesResultAndStatusWords) {
  struct Case {
    uint8_t statusByte;
    int result;
    uint8_t status;
    bool swWritten;
  };
  const Case cases[] = {
      {0x00, 1, 0x00, true},  {0x01, 1, 0x00, true},  {0x81, 0, 0x81, true},
      {0x80, 0, 0x80, false}, {0x83, 0, 0x83, false},
  };
  for (const SrExport& sr : kSrExports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << sr.name << " status " << int(c.statusByte));
      ScriptedBridge bridge;
      bridge.queueFrame(
          test::replyFrame({uint8_t(sr.code | 0x80), c.statusByte, 0x63, 0xC2}, true));
      StatusWords out;
      EXPECT_EQ(out.call(sr, bridge, hex("00 B0 00 00"), 1), c.result);
      EXPECT_EQ(out.status, c.status);
      if (c.swWritten) {
        EXPECT_EQ(out.sw1, 0x63);
        EXPECT_EQ(out.sw2, 0xC2);
      } else {
        EXPECT_TRUE(out.swUntouched());
      }
    }
  }
}

TEST(SamToSr, RefusalsMismatchesAndShortRepliesWriteOnlyWhatTheyMay) {
  struct Case {
    const char* what;
    const char* apdu;
    Bytes reply;
    uint8_t status;
    bool sent;
  };
  const Case cases[] = {
      {"9 bytes with Lc 2", "00 A4 04 00 02 3F 00 3F 00", hex("AA 05 44 00 90 00 55"), kUntouched,
       false},
      {"echo of SR B to SR A", "00 B0 00 00", hex("AA 05 45 00 90 00 55"), 0x00, true},
      {"one status word", "00 B0 00 00", hex("AA 04 44 00 90 55"), kUntouched, true},
      {"0x81 without status words", "00 B0 00 00", hex("AA 03 44 81 55"), kUntouched, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBridge bridge;
    bridge.queue(c.reply);
    StatusWords out;
    EXPECT_EQ(out.call(kSrExports[0], bridge, hex(c.apdu), 0), 0);
    EXPECT_EQ(out.status, c.status);
    EXPECT_TRUE(out.swUntouched());
    EXPECT_EQ(bridge.written().empty(), !c.sent);
  }
}

// SAM and SR commands wait the 800 ms of ordinary commands, not the 10 s of tag access.
TEST(SamAndSr, WaitEightHundredMillisecondsForTheReply) {
  struct Export {
    const char* name;
    uint8_t code;
    std::function<int(DeviceHandle)> call;
  };
  static const Bytes apdu = hex("00 B0 00 00");
  static unsigned char data[256], sw1, sw2, status, sr[80];
  static int responseLength;
  const Export exports[] = {
      {"SetSAM", 0x43,
       [](DeviceHandle h) {
         return UhfSetSAM(h, apdu.data(), 4, data, &responseLength, &sw1, &sw2, &status, 0);
       }},
      {"SR A", 0x44,
       [](DeviceHandle h) {
         return UhfGetInfoSAMtoSRA(h, apdu.data(), 4, &sw1, &sw2, &status, 0);
       }},
      {"SR B", 0x45,
       [](DeviceHandle h) {
         return UhfGetInfoSAMtoSRB(h, apdu.data(), 4, &sw1, &sw2, &status, 0);
       }},
      {"GetSR", 0x72, [](DeviceHandle h) { return UhfGetSR(h, 1, sr, &status, 0); }},
  };
  for (const Export& e : exports) {
    for (uint32_t delayMs : {700u, 1000u}) {
      SCOPED_TRACE(testing::Message() << e.name << " after " << delayMs << " ms");
      ScriptedBridge bridge;
      bridge.setTimeouts(100, 100);  // the bridge's own reads wait 100 ms at a time
      // Enough payload for every one of them: SW1 SW2, or 80 SR bytes.
      Bytes body{e.code, 0x00};
      body.resize(2 + 80, 0x90);
      bridge.queueFrame(test::replyFrame(body), delayMs);
      EXPECT_EQ(e.call(bridge.handle()), delayMs < 800 ? 1 : 0);
    }
  }
}

// A reply to the SR read carrying `srBytes` bytes of content.
Bytes srReply(uint8_t code, uint8_t status, size_t srBytes) {
  Bytes body{code, status};
  for (size_t i = 0; i < srBytes; ++i)
    body.push_back(uint8_t(0x30 + i));
  return body;
}

TEST(GetSr, SendsTheSelectorAndCopiesExactlyEightyBytes) {
  struct Case {
    int selector;
    int crcFlag;
    const char* wire;
  };
  const Case cases[] = {
      {1, 0, "AA 03 72 01 55"},
      {0x102, 1, "AA 05 F2 02 8D 72 55"},  // only the low byte of the selector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    ScriptedBridge bridge;
    const uint8_t code = c.crcFlag ? 0xF2 : 0x72;
    bridge.queueFrame(test::replyFrame(srReply(code, 0x00, 82), c.crcFlag));
    std::array<unsigned char, 82> sr;
    sr.fill(kUntouched);
    unsigned char status = kUntouched;
    ASSERT_EQ(UhfGetSR(bridge.handle(), c.selector, sr.data(), &status, c.crcFlag), 1);
    EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.wire)));
    EXPECT_EQ(status, 0x00);
    EXPECT_EQ(sr[0], 0x30);
    EXPECT_EQ(sr[79], 0x30 + 79);
    EXPECT_EQ(sr[80], kUntouched);
  }
}

TEST(GetSr, FailuresLeaveTheSrBufferAndSayWhatTheReaderSaid) {
  struct Case {
    const char* what;
    Bytes reply;
    uint8_t status;
    UhfLinkError linkError;
  };
  const Case cases[] = {
      {"status 0x01", test::replyFrame(srReply(0x72, 0x01, 80)), 0x01, UHF_LINK_OK},
      {"status 0x80", test::replyFrame(srReply(0x72, 0x80, 80)), 0x80, UHF_LINK_OK},
      {"echo in CRC mode", test::replyFrame(srReply(0xF2, 0x00, 80), true), 0x00,
       UHF_LINK_WRONG_CODE},
      {"79 SR bytes", test::replyFrame(srReply(0x72, 0x00, 79)), kUntouched,
       UHF_LINK_REPLY_TOO_SHORT},
      {"no reply", Bytes{}, kUntouched, UHF_LINK_NO_REPLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedBridge bridge;
    if (!c.reply.empty()) bridge.queueFrame(c.reply);
    std::array<unsigned char, 80> sr;
    sr.fill(kUntouched);
    unsigned char status = kUntouched;
    EXPECT_EQ(UhfGetSR(bridge.handle(), 1, sr.data(), &status, 0), 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(sr[0], kUntouched);
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), c.linkError);
  }
}

}  // namespace
}  // namespace uhf
