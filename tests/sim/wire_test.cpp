// The virtual reader at the byte level: what it makes of the bytes a host sends, the frames
// it answers with, and that no input, however broken, upsets it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sim/crc16.h"
#include "sim/virtual_reader.h"
#include "support/frames.h"

namespace uhf {
namespace {

using sim::Request;
using sim::RequestDecoder;
using test::Bytes;
using test::hex;
using test::toHex;

std::vector<Request> decode(const Bytes& wire, size_t* dropped = nullptr) {
  RequestDecoder decoder;
  std::vector<Request> requests;
  Request request;
  for (uint8_t byte : wire) {
    if (decoder.push(byte, request)) requests.push_back(request);
  }
  if (dropped != nullptr) *dropped = decoder.dropped();
  return requests;
}

// Everything the reader sends in answer to `wire`.
Bytes answer(sim::VirtualReader& reader, const Bytes& wire, size_t limit = 100000) {
  reader.receive(wire, 0);
  Bytes out;
  while (out.size() < limit) {
    const auto byte = reader.take(UINT64_MAX);
    if (!byte) break;
    out.push_back(*byte);
  }
  return out;
}

TEST(ReaderCrc, PublishedCheckValueAndFrameExamples) {
  const std::string digits = "123456789";
  EXPECT_EQ(sim::gen2Crc16({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}),
            0xD64E);
  EXPECT_EQ(sim::gen2Crc16({}), 0x0000);
  // The power-amplifier request in CRC mode, AA 04 80 BF BC 55: the CRC over length and code.
  EXPECT_EQ(sim::gen2Crc16(hex("04 80")), 0xBFBC);
}

TEST(RequestDecoding, TakesWellFormedRequestsAndDropsTheRest) {
  struct Case {
    const char* wire;
    std::vector<std::pair<uint8_t, const char*>> requests;  // code, parameters
    size_t dropped;
  };
  const Case cases[] = {
      {"AA 02 07 55", {{0x07, ""}}, 0},
      {"AA 04 80 BF BC 55", {{0x80, ""}}, 0},             // CRC mode
      {"AA 04 80 BF BD 55", {}, 1},                       // CRC mismatch
      {"12 34 55 FF AA 02 07 55", {{0x07, ""}}, 0},       // noise ahead
      {"AA 04 02 FF 55 FF AA 55", {{0x02, "55 AA"}}, 0},  // stuffed parameters
      {"AA 03 AA 02 07 55", {{0x07, ""}}, 1},             // a start byte begins anew
      {"AA 03 02 FF 12 55", {}, 1},                       // bad escape
      {"AA 03 02 01 02 55", {}, 1},                       // end byte missing where it is due
      {"AA 00 55", {}, 1},
      {"AA 01 07 55", {}, 1},
      {"AA 02 55", {}, 1},
      {"AA 9F 7F 00 55", {}, 1},  // L beyond the 2048-byte buffer
      {"AA 03 11 05 55 AA 02 12 55", {{0x11, "05"}, {0x12, ""}}, 0},
  };
  for (const Case& c : cases) {
    size_t dropped = 0;
    const auto requests = decode(hex(c.wire), &dropped);
    ASSERT_EQ(requests.size(), c.requests.size()) << c.wire;
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].code, c.requests[i].first) << c.wire;
      EXPECT_EQ(requests[i].params, hex(c.requests[i].second)) << c.wire;
    }
    EXPECT_EQ(dropped, c.dropped) << c.wire;
  }
}

TEST(RequestDecoding, LongFormRequest) {
  // A register write of 122 bytes: L = 129 in the long form, 81 01.
  Bytes frame = hex("AA 81 01 31 00 10 00 7A");
  Bytes data(122);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(0x55);
  const auto requests = decode(test::stuff(frame));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 0x31);
  EXPECT_EQ(requests[0].params.size(), 126u);
}

TEST(ReplyEncoding, FormsOfTheReplyFrame) {
  // The multi-antenna start reply of the inventory, as a reader sends it.
  sim::ReplyForm multiAnt{false, true, 0x02};
  EXPECT_EQ(toHex(sim::buildReply(multiAnt, 0x10, 0x81, {})), "AA 05 FE 02 10 81 55");
  EXPECT_EQ(toHex(sim::buildReply({}, 0x07, 0x00, hex("01 02"))), "AA 05 07 00 01 02 55");
  // CRC mode and the long form against the tests' own frame builder.
  EXPECT_EQ(sim::buildReply({true}, 0x0A, 0x00, Bytes(12, 0x11)),
            test::replyFrame(test::concat({hex("8A 00"), Bytes(12, 0x11)}), true));
  EXPECT_EQ(sim::buildReply({true}, 0x30, 0x00, Bytes(300, 0x22)),
            test::replyFrame(test::concat({hex("B0 00"), Bytes(300, 0x22)}), true));
  EXPECT_EQ(toHex(sim::stuffFrame(hex("AA 03 04 55 55"))), "AA 03 04 FF 55 55");
}

TEST(VirtualReaderBytes, AnswersInTheModeOfTheRequestAndRefusesWhatItCannotDo) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {"AA 02 00 55", "AA 03 00 00 55"},              // power amplifier fine
      {"AA 04 80 BF BC 55", "AA 05 80 00 "},          // the same in CRC mode (CRC follows)
      {"AA 02 7E 55", "AA 03 7E 80 55"},              // no such command
      {"AA 03 00 01 55", "AA 03 00 80 55"},           // a parameter it does not take
      {"AA 03 01 55 ", ""},                           // malformed: no answer
      {"AA 04 02 22 05 55", "AA 03 02 80 55"},        // power above 33 dBm
      {"AA 03 72 02 55", "AA 03 72 80 55"},           // no SR 2
      {"AA 06 30 01 FF 00 02 55", "AA 03 30 80 55"},  // register range past 511
      {"AA 03 18 00 55", "AA 03 18 80 55"},
  };
  for (const Case& c : cases) {
    sim::VirtualReader reader;
    const Bytes got = answer(reader, test::stuff(hex(c.request)));
    const Bytes want = hex(c.reply);
    ASSERT_GE(got.size(), want.size()) << c.request;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + long(want.size())), want) << c.request;
  }
}

TEST(VirtualReaderBytes, RegisterReadOfTheWholeSpaceUsesTheLongForm) {
  sim::VirtualReader reader;
  const Bytes got = answer(reader, hex("AA 06 30 00 00 00 00 55"));
  // L = 1 + 1 + 1 + 512 + 1 = 516 = 4 * 128 + 4: length bytes 84 04.
  EXPECT_EQ(toHex(Bytes(got.begin(), got.begin() + 5)), "AA 84 04 30 00");
}

TEST(VirtualReaderBytes, AHostThatHangsUpTakesItsHalfRequestAndItsStreamWithIt) {
  sim::VirtualReader reader;
  // While the host stays, the rest of a request completes it.
  reader.receive(hex("AA 03 04"), 0);
  EXPECT_EQ(toHex(answer(reader, hex("01 55"))), "AA 03 04 00 55");
  // After a hang-up the next host's first bytes are not taken for that rest.
  reader.receive(hex("AA 03 04"), 0);
  reader.hostGone();
  EXPECT_EQ(toHex(answer(reader, hex("01 55"))), "");
  // An inventory that runs until stopped ends with its host, and nothing more is sent.
  reader.receive(hex("AA 03 11 00 55"), 0);
  ASSERT_TRUE(reader.take(UINT64_MAX));
  reader.hostGone();
  EXPECT_FALSE(reader.streaming());
  EXPECT_FALSE(reader.take(UINT64_MAX));
}

TEST(VirtualReaderBytes, SurvivesAnyBytes) {
  std::mt19937 random(1234);
  sim::SimOptions options;
  options.antennas = 2;
  sim::VirtualReader reader(options);
  // Random noise, then random frames that are well formed but carry random codes and
  // parameters, stuffed and with a good CRC half of the time.
  Bytes noise(200000);
  for (auto& byte : noise)
    byte = uint8_t(random());
  answer(reader, noise, 1u << 20);
  for (int i = 0; i < 20000; ++i) {
    const bool crc = random() & 1;
    const uint8_t code = uint8_t((random() & 0x7F) | (crc ? 0x80 : 0));
    Bytes body = {code};
    body.resize(1 + random() % 80);
    for (size_t k = 1; k < body.size(); ++k)
      body[k] = uint8_t(random() % 4 == 0 ? 0 : random());
    Bytes frame = test::replyFrame(body, crc);  // a request has the same envelope
    answer(reader, test::stuff(frame), 1u << 16);
    reader.discardOutput();
  }
  EXPECT_GT(reader.requests(), 10000u);
  // Still a working reader.
  EXPECT_EQ(toHex(answer(reader, hex("AA 02 00 55"))), "AA 03 00 00 55");
}

}  // namespace
}  // namespace uhf
