// What the library tells about a handle's link: the last reply's code and status, whole
// frames for a frame listener, a chunk per bridge operation for a transport listener, and
// the texts of link and tag error values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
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

constexpr unsigned char kUntouched = 0xEE;

TEST(LastReply, CodeAndStatusOfTheLastCallsReply) {
  struct Case {
    const char* name;
    Bytes wire;  // the reply as it travels
    int crcFlag;
    int result;  // of UhfGetLastReply
    unsigned char code, status;
  };
  const Case cases[] = {
      {"accepted", hex("AA 04 01 00 1E 55"), 0, 1, 0x01, 0x00},
      {"refused by the reader", hex("AA 03 01 85 55"), 0, 1, 0x01, 0x85},
      {"another command's reply", hex("AA 04 02 07 1E 55"), 0, 1, 0x02, 0x07},
      {"plain reply to a CRC request", hex("AA 04 01 00 1E 55"), 1, 1, 0x01, 0x00},
      {"no reply", {}, 0, 0, kUntouched, kUntouched},
      {"no status byte", hex("AA 02 01 55"), 0, 0, kUntouched, kUntouched},
      {"broken reply", hex("AA 04 01 00 1E"), 0, 0, kUntouched, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    // A reply of an earlier call must not be taken for this one's.
    bridge.queue(hex("AA 04 01 00 33 55"));
    unsigned char power = 0;
    ASSERT_EQ(UhfGetPower(bridge.handle(), &power, 0), 1);
    bridge.queue(c.wire);
    UhfGetPower(bridge.handle(), &power, c.crcFlag);
    unsigned char code = kUntouched, status = kUntouched;
    EXPECT_EQ(UhfGetLastReply(bridge.handle(), &code, &status), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(UhfGetLastReply(bridge.handle(), nullptr, nullptr), c.result);  // may be NULL
  }
}

TEST(LastReply, ARefusedCallForgetsTheReplyBefore) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 04 01 00 33 55"));
  unsigned char power = 0;
  ASSERT_EQ(UhfGetPower(bridge.handle(), &power, 0), 1);
  unsigned char data[2];
  unsigned char error = 0;
  const unsigned char pw[4] = {}, ptr[1] = {0}, id[2] = {0x00, 0x00};
  EXPECT_EQ(UhfReadDataByEPC(bridge.handle(), pw, 3, ptr, 0, id, data, &error, 0), 0);
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT);
  // The request was refused before the exchange began: the last reply is the earlier call's.
  unsigned char code = 0;
  EXPECT_EQ(UhfGetLastReply(bridge.handle(), &code, nullptr), 1);
  EXPECT_EQ(code, 0x01);
}

// A call refused for its arguments says so, whatever the call before it left.
TEST(Refusals, EveryRefusalSaysNotSent) {
  const unsigned char pw[4] = {}, ptr[1] = {0}, id[2] = {0x00, 0x00};
  const unsigned char badApdu[6] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0x01};  // Lc 7, one byte
  const unsigned char epc[64] = {};
  unsigned char data[2048], error = 0, ws = 0, words = 0, status = 0, sw1 = 0, sw2 = 0;
  unsigned char newId[64], idLen = 0;
  int le = 0;
  const std::pair<const char*, std::function<int(DeviceHandle)>> refusals[] = {
      {"read of 0 words by EPC",
       [&](DeviceHandle h) { return UhfReadDataByEPC(h, pw, 3, ptr, 0, id, data, &error, 0); }},
      {"read of 0 words from the single tag",
       [&](DeviceHandle h) {
         return UhfReadDataFromSingleTag(h, pw, 3, ptr, 0, data, newId, &idLen, &error, 0);
       }},
      {"badly shaped APDU",
       [&](DeviceHandle h) { return UhfSetSAM(h, badApdu, 6, data, &le, &sw1, &sw2, &status, 0); }},
      {"badly shaped APDU to SR A",
       [&](DeviceHandle h) { return UhfGetInfoSAMtoSRA(h, badApdu, 6, &sw1, &sw2, &status, 0); }},
      {"32 EPC words by EPC",
       [&](DeviceHandle h) {
         return UhfBlockWriteEPCByEPC(h, pw, 32, id, epc, &error, &ws, &words, newId, 0);
       }},
      {"32 EPC words on the single tag",
       [&](DeviceHandle h) {
         return UhfBlockWriteEPCToSingleTag(h, pw, 32, epc, newId, &idLen, &ws, &error, &words, 0);
       }},
      {"negative register length",
       [&](DeviceHandle h) { return UhfGetRegister(h, 0, -1, &status, data, 0); }},
  };
  for (const auto& [name, call] : refusals) {
    SCOPED_TRACE(name);
    ScriptedBridge bridge;
    unsigned char power = 0;
    ASSERT_EQ(UhfGetPower(bridge.handle(), &power, 0), 0);  // leaves "no reply"
    ASSERT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NO_REPLY);
    bridge.clearWritten();
    EXPECT_EQ(call(bridge.handle()), 0);
    EXPECT_TRUE(bridge.written().empty());
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT);
  }
}

struct Seen {
  std::vector<std::tuple<int, Bytes, int>> frames;
  std::vector<std::pair<int, Bytes>> chunks;
};

void onFrame(void* context, int direction, const unsigned char* frame, int length, int error) {
  static_cast<Seen*>(context)->frames.emplace_back(direction, Bytes(frame, frame + length), error);
}
void onChunk(void* context, int direction, const unsigned char* bytes, int count) {
  static_cast<Seen*>(context)->chunks.emplace_back(direction, Bytes(bytes, bytes + count));
}

TEST(FrameListener, WholeFramesUnstuffedAndBrokenRepliesWithTheirCause) {
  struct Case {
    const char* name;
    Bytes wire;
    Bytes received;  // what the listener is shown of the reply
    int linkError;
  };
  const Case cases[] = {
      // The power byte AA travels escaped; the listener sees it plain.
      {"whole", hex("AA 04 01 00 FF AA 55"), hex("AA 04 01 00 AA 55"), UHF_LINK_OK},
      {"bad escape", hex("AA 04 01 00 FF 12 55"), hex("AA 04 01 00"), UHF_LINK_FRAMING},
      {"broken off", hex("AA 04 01 00 1E"), hex("AA 04 01 00 1E"), UHF_LINK_INCOMPLETE},
      {"crc", hex("AA 06 81 00 1E 00 00 55"), hex("AA 06 81 00 1E 00 00 55"), UHF_LINK_CRC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    Seen seen;
    ASSERT_EQ(UhfSetFrameListener(bridge.handle(), onFrame, &seen), 1);
    bridge.queue(c.wire);
    unsigned char power = 0;
    const int crc = c.linkError == UHF_LINK_CRC ? 1 : 0;
    UhfGetPower(bridge.handle(), &power, crc);
    ASSERT_EQ(seen.frames.size(), 2u);
    const Bytes request = crc ? hex("AA 04 81 AF 9D 55") : hex("AA 02 01 55");
    EXPECT_EQ(seen.frames[0], std::make_tuple(UHF_DIRECTION_SENT, request, int(UHF_LINK_OK)));
    EXPECT_EQ(seen.frames[1], std::make_tuple(UHF_DIRECTION_RECEIVED, c.received, c.linkError));
  }
}

TEST(FrameListener, NoReplyShowsOnlyTheRequestAndListenersArePerHandle) {
  ScriptedBridge bridge, other;
  Seen seen, otherSeen;
  UhfSetFrameListener(bridge.handle(), onFrame, &seen);
  UhfSetFrameListener(other.handle(), onFrame, &otherSeen);
  unsigned char power = 0;
  EXPECT_EQ(UhfGetPower(bridge.handle(), &power, 0), 0);
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(std::get<0>(seen.frames[0]), UHF_DIRECTION_SENT);
  EXPECT_TRUE(otherSeen.frames.empty());
  UhfSetFrameListener(bridge.handle(), nullptr, nullptr);
  UhfGetPower(bridge.handle(), &power, 0);
  EXPECT_EQ(seen.frames.size(), 1u);
}

// One callback per bridge write or read, with the bytes that operation moved.
TEST(TransportListener, AChunkPerBridgeOperation) {
  ScriptedBridge bridge;
  Seen seen;
  UhfSetTransportListener(bridge.handle(), onChunk, &seen);
  bridge.queue(hex("AA 04 01 00 FF AA 55"));
  unsigned char power = 0;
  ASSERT_EQ(UhfGetPower(bridge.handle(), &power, 0), 1);
  Bytes sent, received;
  int writes = 0, reads = 0;
  for (const auto& [direction, bytes] : seen.chunks) {
    EXPECT_FALSE(bytes.empty());
    Bytes& into = direction == UHF_DIRECTION_SENT ? sent : received;
    into.insert(into.end(), bytes.begin(), bytes.end());
    ++(direction == UHF_DIRECTION_SENT ? writes : reads);
  }
  EXPECT_EQ(sent, bridge.written());
  EXPECT_EQ(received, hex("AA 04 01 00 FF AA 55"));
  EXPECT_EQ(writes, bridge.calls(Op::Write));
  EXPECT_EQ(reads, bridge.calls(Op::Read));
}

TEST(ErrorTexts, EveryValueHasAText) {
  const std::pair<int, const char*> links[] = {
      {UHF_LINK_OK, "no link error"},
      {UHF_LINK_NO_REPLY, "no reply within the command's time-out"},
      {UHF_LINK_CRC, "CRC mismatch"},
      {UHF_LINK_NOT_SENT, "request refused; nothing sent"},
      {UHF_LINK_BAD_HANDLE, "bad handle (not open)"},
      {UHF_LINK_WRONG_CODE, "reply to another command"},
      {UHF_LINK_BUSY, "handle busy (called from its own listener)"},
      {12, "unknown link error"},
      {-1, "unknown link error"},
  };
  for (const auto& [value, text] : links)
    EXPECT_STREQ(UhfLinkErrorText(value), text) << value;
  for (int value = UHF_LINK_OK; value <= UHF_LINK_BUSY; ++value) {
    EXPECT_STRNE(UhfLinkErrorText(value), "unknown link error") << value;
  }
  const std::pair<int, const char*> tags[] = {
      {0x00, "other error"},        {0x03, "memory overrun"},     {0x04, "memory locked"},
      {0x0B, "insufficient power"}, {0x0F, "non-specific error"}, {0xFF, "no tag error"},
      {0x2A, "unknown tag error"},  {-7, "unknown tag error"},
  };
  for (const auto& [value, text] : tags)
    EXPECT_STREQ(UhfTagErrorText(value), text) << value;
}

}  // namespace
}  // namespace uhf
