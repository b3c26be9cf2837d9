// reader.frame events: frames cut from the wire bytes, passwords masked, and only while a
// subscriber asks for them.
#include "service/frame_events.h"

#include <gtest/gtest.h>

#include "support/frames.h"
#include "worker_fixture.h"

namespace uhfd {
namespace {

using json = nlohmann::json;
using uhf::test::hex;

TEST(FrameEvents, PasswordsOfTagAccessRequestsAreMasked) {
  // Single-tag read, access password 12 34 56 78, bank 3, pointer 0, 2 words.
  json read = frameEventData(uhf::Direction::Sent, hex("AA 09 20 12 34 56 78 03 00 02 55"));
  EXPECT_EQ(read["hex"], "AA0920********03000255");
  EXPECT_EQ(read["code"], 0x20);
  EXPECT_EQ(read["status"], nullptr);
  EXPECT_EQ(read.dump().find("12345678"), std::string::npos);
  EXPECT_NE(read["text"].get<std::string>().find("**"), std::string::npos);
  // Kill by EPC carries its kill password the same way; CRC mode sets bit 7 of the code.
  json kill = frameEventData(uhf::Direction::Sent, hex("AA 08 97 DE AD BE EF C1 C2 55"));
  EXPECT_EQ(kill["hex"], "AA0897************55");  // its CRC C1 C2 hidden too
  EXPECT_EQ(kill["code"], 0x17);
  // Other requests and every reply are shown whole.
  EXPECT_EQ(frameEventData(uhf::Direction::Sent, hex("AA 04 02 1A 1A 55"))["hex"], "AA04021A1A55");
  json reply = frameEventData(uhf::Direction::Received, hex("AA 03 20 84 55"));
  EXPECT_EQ(reply["status"], 0x84);
  EXPECT_EQ(reply["hex"], "AA03208455");
  json multi = frameEventData(uhf::Direction::Received, hex("AA 05 FE 02 10 00 55"));
  EXPECT_EQ(multi["code"], 0x10);
  EXPECT_EQ(multi["status"], 0x00);
  EXPECT_EQ(frameEventData(uhf::Direction::Received, hex("AA 55"))["code"], 0);
}

TEST(FrameEvents, TheCrcOfAFrameWithAPasswordIsMaskedToo) {
  // The read above in CRC mode: code A0, CRC bytes C3 D4 (their values do not matter here).
  json read = frameEventData(uhf::Direction::Sent, hex("AA 09 A0 12 34 56 78 03 00 02 C3 D4 55"));
  EXPECT_EQ(read["hex"], "AA09A0********030002****55");
  // Without a password the CRC stays.
  EXPECT_EQ(frameEventData(uhf::Direction::Sent, hex("AA 04 82 C3 D4 55"))["hex"], "AA0482C3D455");
}

TEST(FrameEvents, ABrokenReplySaysWhyItEnded) {
  json broken =
      frameEventData(uhf::Direction::Received, hex("AA 05 20 00"), uhf::LinkCause::Incomplete);
  EXPECT_EQ(broken["hex"], "AA052000");
  EXPECT_EQ(broken["linkError"], std::string(uhf::describe(uhf::LinkCause::Incomplete)));
  EXPECT_FALSE(
      frameEventData(uhf::Direction::Received, hex("AA 03 20 84 55")).contains("linkError"));
}

TEST(FrameBudget, AtMostThePerSecondCountAndTheRestCounted) {
  FrameBudget budget;
  const int64_t t0 = 5000;
  unsigned taken = 0;
  for (unsigned i = 0; i < FrameBudget::kPerSecond + 50; ++i)
    taken += budget.take(t0 + i % 999);
  EXPECT_EQ(taken, FrameBudget::kPerSecond);
  EXPECT_EQ(budget.leftOut(), 50u);
  EXPECT_EQ(budget.leftOut(), 0u);      // told once
  EXPECT_FALSE(budget.take(t0 + 999));  // still the same second
  EXPECT_TRUE(budget.take(t0 + 1000));  // a new one
  EXPECT_EQ(budget.leftOut(), 1u);
}

class Frames : public test::WorkerFixture {};

TEST_F(Frames, FlowOnlyWhileSomeoneAsksForThem) {
  startWorker(config("sim:tags=1", std::nullopt));
  waitFor("reader.connected", 1);
  onWorker([](uhf::Reader& r) { (void)r.power(); });
  EXPECT_EQ(countOf("reader.frame"), 0u);  // not in "all events", and not even made

  auto frames = bus.subscribe(Filter::parse("", "reader.frame"), 100);
  ASSERT_TRUE(bus.framesWanted());
  onWorker([](uhf::Reader& r) { (void)r.power(); });
  EventPtr sent = frames->pop(std::chrono::milliseconds(2000));
  EventPtr received = frames->pop(std::chrono::milliseconds(2000));
  ASSERT_TRUE(sent && received);
  EXPECT_EQ(json::parse(sent->json)["data"]["hex"], "AA020155");  // get power
  EXPECT_EQ(json::parse(received->json)["data"]["direction"], "received");
  frames.reset();
  EXPECT_FALSE(bus.framesWanted());
}

}  // namespace
}  // namespace uhfd
