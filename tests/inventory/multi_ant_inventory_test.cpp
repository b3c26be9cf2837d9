// The inventory in the multi-antenna reply form: marker 0xFE and the antenna byte ahead of the
// echoed code, and a reply that must arrive whole within 800 ms.
#include <gtest/gtest.h>

#include <vector>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;

constexpr unsigned char kUntouched = 0xEE;

struct TagOut {
  unsigned char antenna = kUntouched;
  unsigned char length = kUntouched;
  std::vector<unsigned char> identity = std::vector<unsigned char>(64, kUntouched);

  int read(ScriptedBridge& bridge) {
    return UhfReadInventoryFromMultiAnt(bridge.handle(), &antenna, &length, identity.data());
  }
  bool untouched() const {
    return antenna == kUntouched && length == kUntouched &&
           identity == std::vector<unsigned char>(64, kUntouched);
  }
  Bytes first(size_t n) const { return Bytes(identity.begin(), identity.begin() + n); }
};

const Bytes kTag14 = hex("30 00 E2 00 34 12 01 23 45 67 89 AB CD EF");

TEST(StartInventoryForMultiAnt, SendsThePlainInventoryStart) {
  struct Case {
    int withParameter;
    int crcFlag;
    const char* request;
    Bytes reply;
  };
  const Case cases[] = {
      {0, 0, "AA 02 10 55", hex("AA 05 FE 01 10 01 55")},
      {0x201, 0, "AA 03 11 23 55", hex("AA 05 FE 01 11 01 55")},
      {1, 1, "AA 05 91 23 E7 48 55", test::replyFrame(hex("FE 01 91 01"), true)},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queueFrame(c.reply);
    EXPECT_EQ(UhfStartInventoryForMultiAnt(bridge.handle(), c.withParameter, 0x23, c.crcFlag), 1)
        << c.request;
    EXPECT_EQ(bridge.written(), hex(c.request));
  }
}

TEST(StartInventoryForMultiAnt, NeedsTheMarkerAnInventoryCodeAndStatusBit0) {
  struct Case {
    const char* reply;
    int result;
  };
  const Case cases[] = {
      {"AA 05 FE 02 10 81 55", 1},                               // status bit 7 is not looked at
      {"AA 05 FE 02 10 01 55", 1}, {"AA 05 FE 02 11 01 55", 1},  // the echo passes the mask only
      {"AA 05 FE 02 30 03 55", 1}, {"AA 05 FE 02 10 00 55", 0},
      {"AA 05 FE 02 10 80 55", 0}, {"AA 05 FD 02 10 01 55", 0},  // no marker
      {"AA 05 FE 02 18 01 55", 0}, {"AA 03 10 01 55", 0},        // the plain form
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(hex(c.reply));
    EXPECT_EQ(UhfStartInventoryForMultiAnt(bridge.handle(), 0, 0, 0), c.result) << c.reply;
    // An echo the mask accepts is this command's: no "reply to another command" on a success.
    if (c.result == 1) {
      EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_OK) << c.reply;
    }
  }
}

TEST(ReadInventoryFromMultiAnt, ReturnsTheAntennaAndTheTagIdentity) {
  ScriptedBridge bridge;
  bridge.queueFrame(test::replyFrame(test::concat({{0xFE, 0x03, 0x10, 0x00}, kTag14})));
  TagOut out;
  ASSERT_EQ(out.read(bridge), 1);
  EXPECT_EQ(out.antenna, 0x03);
  EXPECT_EQ(out.length, 14);
  EXPECT_EQ(out.first(14), kTag14);
  EXPECT_EQ(out.identity[14], kUntouched);
  EXPECT_TRUE(bridge.written().empty());
}

TEST(ReadInventoryFromMultiAnt, AcceptsOnlyMarkedTagReplies) {
  struct Case {
    uint8_t marker;
    uint8_t code;
    uint8_t status;
    int result;
  };
  const Case cases[] = {
      {0xFE, 0x11, 0x00, 1}, {0xFE, 0x31, 0x00, 1}, {0xFE, 0xB0, 0x00, 1}, {0xFE, 0x91, 0x02, 1},
      {0xFE, 0x10, 0x01, 0}, {0xFE, 0x10, 0x80, 0}, {0xFE, 0x18, 0x00, 0}, {0xFE, 0x26, 0x00, 0},
      {0xFD, 0x10, 0x00, 0}, {0x00, 0x10, 0x00, 0},
  };
  for (const Case& c : cases) {
    const bool crc = (c.code & 0x80) != 0;
    ScriptedBridge bridge;
    bridge.queueFrame(
        test::replyFrame(test::concat({{c.marker, 0x02, c.code, c.status}, kTag14}), crc));
    TagOut out;
    EXPECT_EQ(out.read(bridge), c.result)
        << std::hex << int(c.marker) << " " << int(c.code) << " " << int(c.status);
    if (c.result) {
      EXPECT_EQ(out.antenna, 0x02);
      EXPECT_EQ(out.first(14), kTag14);
    } else {
      EXPECT_TRUE(out.untouched());
    }
  }
}

TEST(ReadInventoryFromMultiAnt, ShortTagIdentityAndBadCrcWriteNothing) {
  const Bytes cases[] = {
      hex("AA 07 FE 01 10 00 30 00 55"),  // 14 bytes announced, 2 held
      hex("AA 05 FE 01 10 00 55"),
      hex("AA 09 FE 01 90 00 08 00 12 34 55"),  // CRC mismatch
  };
  for (const Bytes& wire : cases) {
    ScriptedBridge bridge;
    bridge.queue(wire);
    TagOut out;
    EXPECT_EQ(out.read(bridge), 0) << test::toHex(wire);
    EXPECT_TRUE(out.untouched());
  }
}

// A reply that began in time but is still arriving when 800 ms have passed is given up,
// where the plain collector would wait for its end.
TEST(ReadInventoryFromMultiAnt, AbandonsAFrameStillArrivingAfter800Ms) {
  const Bytes frame = test::replyFrame(test::concat({{0xFE, 0x01, 0x10, 0x00}, kTag14}));
  const uint32_t perByteMs = 50;  // 21 bytes: about 1000 ms in all

  ScriptedBridge multiAnt;
  multiAnt.queueFrame(frame, 0, perByteMs);
  TagOut out;
  const uint32_t start = multiAnt.now();
  EXPECT_EQ(out.read(multiAnt), 0);
  EXPECT_TRUE(out.untouched());
  EXPECT_GT(multiAnt.now() - start, 800u);
  EXPECT_LT(multiAnt.now() - start, 900u);
  EXPECT_GT(multiAnt.pendingBytes(), 0u) << "the rest of the frame is still on its way";
  EXPECT_EQ(UhfGetLinkError(multiAnt.handle()), UHF_LINK_INCOMPLETE);

  ScriptedBridge fast;
  fast.queueFrame(frame, 0, 30);  // whole within 800 ms
  TagOut whole;
  EXPECT_EQ(whole.read(fast), 1);

  const Bytes plainFrame = test::replyFrame(test::concat({{0x10, 0x00}, kTag14}));
  ScriptedBridge plain;
  plain.queueFrame(plainFrame, 0, perByteMs);
  unsigned char length = 0;
  std::vector<unsigned char> identity(64);
  EXPECT_EQ(UhfReadInventory(plain.handle(), &length, identity.data()), 1);
}

TEST(ReadInventoryFromMultiAnt, SilenceEndsTheStreamAfter800Ms) {
  ScriptedBridge bridge;
  TagOut out;
  const uint32_t start = bridge.now();
  EXPECT_EQ(out.read(bridge), 0);
  EXPECT_GE(bridge.now() - start, 800u);
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NO_REPLY);
}

}  // namespace
}  // namespace uhf
