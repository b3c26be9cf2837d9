// reader.frame event data and the gate in front of it: only while someone listens, at most
// FrameEvents::kMaxPerSecond per second, passwords never in the clear.
#include "service/frame_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uhfd {
namespace {

using uhf::Bytes;
using uhf::Direction;

// A read request carrying the access password 11 22 33 44.
const Bytes kPasswordRequest = {0xAA, 0x0A, 0x13, 0x11, 0x22, 0x33, 0x44, 0x03, 0x00, 0x02, 0x55};
// A multi-antenna inventory reply: marker FE, antenna 02, code 10, status 00.
const Bytes kAntennaReply = {0xAA, 0x05, 0xFE, 0x02, 0x10, 0x00, 0x55};
// A plain reply: code 10, status 01.
const Bytes kShortReply = {0xAA, 0x03, 0x10, 0x01, 0x55};

TEST(FrameEventData, FieldsOfEachFrameKind) {
  struct Case {
    const char* name;
    Direction direction;
    Bytes frame;
    std::string hex;
    int code;
    nlohmann::json status;
  };
  const std::vector<Case> cases = {
      {"password request", Direction::Sent, kPasswordRequest, "AA0A13********03000255", 0x13,
       nullptr},
      {"multi-antenna reply", Direction::Received, kAntennaReply, "AA05FE02100055", 0x10, 0},
      {"plain reply", Direction::Received, kShortReply, "AA03100155", 0x10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json data = frameEventData(c.direction, c.frame, true);
    EXPECT_EQ(data["direction"], c.direction == Direction::Sent ? "sent" : "received");
    EXPECT_EQ(data["hex"], c.hex);
    EXPECT_EQ(data["code"], c.code);
    EXPECT_EQ(data["status"], c.status);
    EXPECT_FALSE(data["text"].get<std::string>().empty());
  }
}

TEST(FrameEventData, PasswordNeverInTheDecodedText) {
  const std::string text = frameEventData(Direction::Sent, kPasswordRequest, true)["text"];
  EXPECT_EQ(text.find("11 22 33 44"), std::string::npos) << text;
  EXPECT_EQ(text.find("11223344"), std::string::npos) << text;
  EXPECT_NE(text.find("**"), std::string::npos) << text;
}

struct Gate {
  bool wanted = true;
  int64_t now = 5000;
  std::vector<nlohmann::json> published;
  FrameEvents events{[this] { return wanted; },
                     [this](nlohmann::json d) { published.push_back(std::move(d)); },
                     [this] { return now; }};
};

TEST(FrameEvents, NothingIsMadeWhileNobodyListens) {
  Gate g;
  g.wanted = false;
  g.events.bytes(Direction::Received, kShortReply);
  EXPECT_TRUE(g.published.empty());
  // A listener arrives: frames flow from the next check on.
  g.wanted = true;
  g.now += FrameEvents::kWantedCheckMs;
  g.events.bytes(Direction::Received, kShortReply);
  ASSERT_EQ(g.published.size(), 1u);
  EXPECT_EQ(g.published[0]["hex"], "AA03100155");
}

TEST(FrameEvents, AtMostTheRatePerSecondAndTheRestCounted) {
  Gate g;
  const unsigned over = 50;
  for (unsigned i = 0; i < FrameEvents::kMaxPerSecond + over; ++i)
    g.events.bytes(Direction::Received, kShortReply);
  EXPECT_EQ(g.published.size(), FrameEvents::kMaxPerSecond);
  g.now += 1000;
  g.events.bytes(Direction::Received, kShortReply);
  ASSERT_EQ(g.published.size(), FrameEvents::kMaxPerSecond + 1);
  const std::string text = g.published.back()["text"];
  EXPECT_NE(text.find("(50 frames before this one not shown)"), std::string::npos) << text;
  // The count starts again after it was told.
  g.events.bytes(Direction::Received, kShortReply);
  EXPECT_EQ(g.published.back()["text"].get<std::string>().find("not shown"), std::string::npos);
}

TEST(FrameEvents, FramesSplitAcrossCallsComeOutWhole) {
  Gate g;
  g.events.bytes(Direction::Sent, uhf::ByteView(kPasswordRequest).first(4));
  EXPECT_TRUE(g.published.empty());
  g.events.bytes(Direction::Sent, uhf::ByteView(kPasswordRequest).subspan(4));
  ASSERT_EQ(g.published.size(), 1u);
  EXPECT_EQ(g.published[0]["hex"], "AA0A13********03000255");
}

}  // namespace
}  // namespace uhfd
