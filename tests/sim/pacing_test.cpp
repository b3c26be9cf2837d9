// A paced reader's timing, on the caller's clock: when a request is heard, when its reply
// starts, and how a stream's frames follow each other on the line. Times are worked by hand
// at 10 bits a byte: at 115200 baud n bytes take n * 86.8 µs, counted in whole µs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/virtual_reader.h"
#include "support/frames.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;

constexpr uint64_t kT0 = 1'000'000;

sim::VirtualReader pacedReader(uint32_t baud, size_t tags = 5) {
  sim::SimOptions options;
  options.paced = true;
  options.baud = baud;
  options.tags = tags;
  return sim::VirtualReader(options);
}

struct Sent {
  uint8_t byte;
  uint64_t dueUs;
};

// A host that takes each reply byte `lateUs` after it is due, as a server woken late does;
// the reader makes each stream frame at that late moment.
std::vector<Sent> drain(sim::VirtualReader& reader, uint64_t nowUs, uint64_t lateUs = 0) {
  std::vector<Sent> sent;
  while (sent.size() < 100'000) {
    const auto due = reader.nextByteUs(nowUs);
    if (!due) break;
    nowUs = std::max(nowUs, *due + lateUs);
    const auto byte = reader.take(nowUs);
    if (!byte) {
      ADD_FAILURE() << "a byte due by now was not delivered";
      break;
    }
    sent.push_back({*byte, *due});
  }
  return sent;
}

struct FrameTimes {
  uint64_t firstUs;  // its first byte has crossed the line
  uint64_t lastUs;   // its end byte has
};

// Splits the wire bytes at each end byte that is not escaped.
std::vector<FrameTimes> framesOf(const std::vector<Sent>& sent) {
  std::vector<FrameTimes> frames;
  bool escaped = false, open = false;
  for (const Sent& s : sent) {
    if (!open) frames.push_back({s.dueUs, s.dueUs});
    open = true;
    frames.back().lastUs = s.dueUs;
    if (escaped) {
      escaped = false;
    } else if (s.byte == 0xFF) {
      escaped = true;
    } else if (s.byte == 0x55) {
      open = false;
    }
  }
  return frames;
}

TEST(PacedTiming, ARequestIsAnsweredFromWhenItsLastByteHasArrived) {
  Bytes registerWrite = hex("AA 81 01 31 00 10 00 7A");  // 122 bytes to register 0x0010
  registerWrite.insert(registerWrite.end(), 122, 0x11);
  registerWrite.push_back(0x55);
  struct Piece {
    Bytes bytes;
    uint64_t atUs;
  };
  struct Case {
    const char* what;
    uint32_t baud;  // 0: an instant reader
    std::vector<Piece> pieces;
    uint64_t firstReplyByteUs;  // after kT0
  };
  const Case cases[] = {
      {"instant", 0, {{hex("AA 02 07 55"), kT0}}, 0},
      // 4 bytes 347 µs, 2 ms think time, one reply byte 86 µs.
      {"whole", 115200, {{hex("AA 02 07 55"), kT0}}, 347 + 2000 + 86},
      {"in pieces at once", 115200, {{hex("AA 02"), kT0}, {hex("07 55"), kT0}}, 347 + 2000 + 86},
      // The second piece comes after the first has crossed (173 µs): it starts its own run.
      {"in pieces with a gap",
       115200,
       {{hex("AA 02"), kT0}, {hex("07 55"), kT0 + 1000}},
       1000 + 173 + 2000 + 86},
      {"at 9600 baud", 9600, {{hex("AA 02 07 55"), kT0}}, 4166 + 2000 + 1041},
      // 131 bytes: 11371 µs on the line before the reader can act on them.
      {"a long request", 115200, {{registerWrite, kT0}}, 11371 + 2000 + 86},
  };
  for (const Case& c : cases) {
    sim::VirtualReader reader = pacedReader(c.baud == 0 ? 115200 : c.baud);
    reader.setPaced(c.baud != 0);
    for (const Piece& piece : c.pieces)
      reader.receive(piece.bytes, piece.atUs);
    const auto due = reader.nextByteUs(kT0);
    ASSERT_TRUE(due.has_value()) << c.what;
    EXPECT_EQ(*due - kT0, c.firstReplyByteUs) << c.what;
    EXPECT_EQ(reader.requests(), 1u) << c.what;
  }
}

// The next tag is inventoried while the previous reply is on the line, so a tag's slot
// (1 ms) shorter than its reply (19 bytes, 1649 µs) leaves the line no gap; a host that
// drains late does not delay the frames, it only gets several bytes at once.
TEST(PacedTiming, StreamFramesFollowBackToBackHoweverLateTheHostDrains) {
  std::vector<Sent> onTime;
  for (uint64_t lateUs : {0, 700, 3000}) {
    sim::VirtualReader reader = pacedReader(115200);
    reader.receive(hex("AA 02 10 55"), kT0);  // one inventory round
    const auto sent = drain(reader, kT0, lateUs);
    const auto frames = framesOf(sent);
    ASSERT_EQ(frames.size(), 7u) << "start, five tags, the last frame; late by " << lateUs;
    // Heard at 347 µs, start answered 2 ms later, the first tag's slot 1 ms after that.
    EXPECT_EQ(frames[1].firstUs - kT0, 347 + 2000 + 1000 + 86) << lateUs;
    for (size_t i = 2; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].firstUs - frames[i - 1].lastUs, 86u)
          << "frame " << i << " waits for nothing but its own first byte; late by " << lateUs;
    }
    if (lateUs == 0) {
      onTime = sent;
    } else {
      ASSERT_EQ(sent.size(), onTime.size());
      for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].dueUs, onTime[i].dueUs) << "byte " << i << "; late by " << lateUs;
    }
  }
}

TEST(PacedTiming, AtAFastRateTheSlotSetsThePace) {
  // At 921600 baud a tag's reply takes 206 µs, less than its 1 ms slot.
  sim::VirtualReader reader = pacedReader(921600);
  reader.receive(hex("AA 02 10 55"), kT0);
  const auto frames = framesOf(drain(reader, kT0));
  ASSERT_EQ(frames.size(), 7u);
  for (size_t i = 2; i < 6; ++i)
    EXPECT_EQ(frames[i].firstUs - frames[i - 1].firstUs, 1000u) << "tag " << i;
}

// A host that leaves a running inventory unread for 10 s gets at once no more than its
// receive buffer (4096 bytes) would have held, not 10 s of tags; then the line paces again.
TEST(PacedTiming, AHostBackFromAPauseGetsABufferfulAtOnce) {
  sim::VirtualReader reader = pacedReader(115200, 400);  // 400 tags: 7600 bytes of replies
  reader.receive(hex("AA 03 11 01 55"), kT0);            // one round
  // The start reply, each byte when it is due; the round's frames are then on their way.
  for (bool ended = false; !ended;) {
    const auto due = reader.nextByteUs(kT0);
    ASSERT_TRUE(due.has_value());
    const auto byte = reader.take(*due);
    ASSERT_TRUE(byte.has_value());
    ended = *byte == 0x55;
  }

  const uint64_t back = kT0 + 10'000'000;
  const auto sent = drain(reader, back);
  const size_t atOnce = size_t(
      std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.dueUs <= back; }));
  EXPECT_GT(atOnce, 4000u) << "what the buffer held comes at once";
  EXPECT_LE(atOnce, 4096u);
  EXPECT_EQ(framesOf(sent).size(), 401u);
  // The rest at 86.8 µs a byte from the moment the host came back.
  EXPECT_NEAR(double(sent.back().dueUs - back), double(sent.size() - atOnce) * 86.8, 500.0);
}

}  // namespace
}  // namespace uhf
