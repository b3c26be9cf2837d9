#include <gtest/gtest.h>

#include <array>

#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;
using Op = ScriptedBridge::Op;

TEST(GetVersion, AcceptsAnyStatusWithBit7ClearAndCopiesNineBytes) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 0C 07 01 01 02 03 04 05 06 07 08 09 55"));
  std::array<unsigned char, 6> head{};
  std::array<unsigned char, 3> tail{};
  ASSERT_EQ(UhfGetVersion(bridge.handle(), head.data(), tail.data(), 0), 1);
  EXPECT_EQ(bridge.written(), hex("AA 02 07 55"));
  EXPECT_EQ(Bytes(head.begin(), head.end()), hex("01 02 03 04 05 06"));
  EXPECT_EQ(Bytes(tail.begin(), tail.end()), hex("07 08 09"));
}

TEST(GetVersion, ShortReplyFailsWithoutWriting) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 0B 07 00 01 02 03 04 05 06 07 08 55"));  // one byte short
  std::array<unsigned char, 6> head{};
  std::array<unsigned char, 3> tail{};
  head.fill(0xEE);
  tail.fill(0xEE);
  EXPECT_EQ(UhfGetVersion(bridge.handle(), head.data(), tail.data(), 0), 0);
  EXPECT_EQ(head[0], 0xEE);
  EXPECT_EQ(tail[0], 0xEE);
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_REPLY_TOO_SHORT);
}

TEST(GetReaderUid, RequiresStatusZeroAndTwelveBytes) {
  const Bytes uid = hex("10 11 12 13 14 15 16 17 18 19 1A 1B");
  struct Case {
    uint8_t status;
    int result;
  };
  for (Case c : {Case{0x00, 1}, Case{0x01, 0}}) {
    ScriptedBridge bridge;
    bridge.queueFrame(test::replyFrame(test::concat({{0x8A, c.status}, uid}), true));
    std::array<unsigned char, 12> out{};
    EXPECT_EQ(UhfGetReaderUID(bridge.handle(), out.data(), 1), c.result);
    EXPECT_EQ(Bytes(bridge.written().begin(), bridge.written().begin() + 3), hex("AA 04 8A"));
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.result ? uid : Bytes(12, 0));
  }
}

TEST(EnterSleepMode, FramesInBothModes) {
  ScriptedBridge plain;
  plain.queue(hex("AA 03 50 00 55"));
  EXPECT_EQ(UhfEnterSleepMode(plain.handle(), 0), 1);
  EXPECT_EQ(plain.written(), hex("AA 02 50 55"));

  ScriptedBridge refused;
  refused.queue(hex("AA 03 50 01 55"));
  EXPECT_EQ(UhfEnterSleepMode(refused.handle(), 0), 0);
}

TEST(SetTransparentTransfer, LowByteOfEnableChoosesTheCode) {
  struct Case {
    int enable;
    uint8_t code;
  };
  for (Case c : {Case{1, 0x0B}, Case{0x100, 0x1B}, Case{0, 0x1B}, Case{0x1FF, 0x0B}}) {
    ScriptedBridge bridge;
    bridge.queue(Bytes{0xAA, 0x03, c.code, 0x00, 0x55});
    unsigned char status = 0xEE;
    EXPECT_EQ(UhfSetTransparentTransfer(bridge.handle(), c.enable, &status, 0), 1);
    EXPECT_EQ(bridge.written(), (Bytes{0xAA, 0x02, c.code, 0x55}));
    EXPECT_EQ(status, 0x00);
  }
}

TEST(SetTransparentTransfer, StatusUntouchedOnFailure) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 03 0B 02 55"));
  unsigned char status = 0xEE;
  EXPECT_EQ(UhfSetTransparentTransfer(bridge.handle(), 1, &status, 0), 0);
  EXPECT_EQ(status, 0xEE);
}

TEST(StopOperation, SendsTwiceAHundredMillisecondsApartThenReads) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 03 12 00 55"));
  const uint32_t start = bridge.now();
  ASSERT_EQ(UhfStopOperation(bridge.handle(), 0), 1);
  EXPECT_EQ(bridge.written(), hex("AA 02 12 55 AA 02 12 55"));
  const std::vector<Op> expected = {Op::Flush, Op::Write, Op::Sleep,
                                    Op::Flush, Op::Write, Op::Read};
  EXPECT_EQ(std::vector<Op>(bridge.log().begin(), bridge.log().begin() + 6), expected);
  EXPECT_EQ(bridge.now() - start, 100u);
}

TEST(StopOperation, FourWriteAttemptsWhenEveryWriteFailsAndNoRead) {
  ScriptedBridge bridge;
  bridge.failAll(Op::Write);
  const uint32_t start = bridge.now();
  EXPECT_EQ(UhfStopOperation(bridge.handle(), 1), 0);
  EXPECT_EQ(bridge.calls(Op::Write), 4);
  EXPECT_EQ(bridge.calls(Op::Sleep), 2);
  EXPECT_EQ(bridge.calls(Op::Read), 0);
  // Each failed write drops what it left in the transmitter.
  const std::vector<Op> expected = {Op::Flush, Op::Write, Op::Flush, Op::Sleep, Op::Flush,
                                    Op::Write, Op::Flush, Op::Flush, Op::Write, Op::Flush,
                                    Op::Sleep, Op::Flush, Op::Write, Op::Flush};
  EXPECT_EQ(bridge.log(), expected);
  EXPECT_EQ(bridge.now() - start, 200u);
}

TEST(StopOperation, AFailedFirstWriteStillReadsAfterTheSecond) {
  ScriptedBridge bridge;
  bridge.failCall(Op::Write, 1);
  bridge.queueFrame(test::replyFrame(hex("92 00"), true));
  EXPECT_EQ(UhfStopOperation(bridge.handle(), 1), 1);
  EXPECT_EQ(bridge.calls(Op::Sleep), 1);
}

TEST(StopOperation, ARefusalOrAnotherCommandsEchoFails) {
  for (const char* reply : {"AA 03 12 80 55", "AA 03 13 00 55", "AA 03 92 00 55"}) {
    ScriptedBridge bridge;
    bridge.queue(hex(reply));
    EXPECT_EQ(UhfStopOperation(bridge.handle(), 0), 0) << reply;
  }
}

TEST(StopOperation, AReplyToTheFirstFrameIsFlushedByTheSecondWrite) {
  ScriptedBridge bridge;
  bridge.queueStale(hex("AA 03 12 00 55"));  // already waiting: dropped by the flushes
  EXPECT_EQ(UhfStopOperation(bridge.handle(), 0), 0);
  EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NO_REPLY);
}

}  // namespace
}  // namespace uhf
