// The reader's replies as bytes on the wire, command by command, in both modes: what a
// host that follows the protocol must be able to read. Every expected frame is written out
// (CRCs worked out independently of the link layer), so a change to the reader's framing
// shows here even where the library, written by the same hands, would agree with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/virtual_reader.h"
#include "support/frames.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::toHex;

// One tag of known contents in front of antenna 1 of a two-antenna reader. Its User memory
// holds data (bits 03h-07h are not all zero), so it computes UMI 1: PC 34 00.
sim::VirtualReader knownReader() {
  sim::SimOptions options;
  options.tags = 0;
  options.antennas = 2;
  sim::VirtualReader reader(options);
  reader.field().add(sim::Gen2Tag(hex("E2 00 00 00 00 00 00 00 00 00 00 01"),
                                  hex("E2 80 11 05 00 00 00 01"), hex("11 11 22 22 33 33 44 44")),
                     1);
  return reader;
}

// Everything the reader sends in answer to one request (un-stuffed bytes given), as wire
// bytes, up to `limit`.
std::string answer(sim::VirtualReader& reader, const char* request, size_t limit = 4096) {
  reader.discardOutput();
  reader.receive(test::stuff(hex(request)), 0);
  Bytes out;
  while (out.size() < limit) {
    const auto byte = reader.take(UINT64_MAX);
    if (!byte) break;
    out.push_back(*byte);
  }
  return toHex(out);
}

struct Case {
  const char* what;
  const char* request;
  const char* reply;  // wire bytes, every frame the request brings
};

void expectReplies(sim::VirtualReader& reader, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(answer(reader, c.request), c.reply) << c.what;
  }
}

TEST(ReplyFrames, ConfigurationCommandsEchoTheCodeInTheModeOfTheRequest) {
  sim::VirtualReader reader = knownReader();
  expectReplies(
      reader,
      {
          {"PA status, CRC", "AA 04 80 BF BC 55", "AA 05 80 00 C3 0B 55"},
          {"power", "AA 02 01 55", "AA 04 01 00 1A 55"},
          {"power, CRC", "AA 04 81 AF 9D 55", "AA 06 81 00 1A E3 B7 55"},
          {"frequency, CRC", "AA 04 85 EF 19 55", "AA 0C 85 00 01 03 0D B6 32 0A 00 F4 7B 55"},
          // "UHFSIM": the U is 0x55 and travels escaped.
          {"version, CRC", "AA 04 87 CF 5B 55",
           "AA 0E 87 00 FF 55 48 46 53 49 4D 01 00 00 43 E5 55"},
          {"antenna check: antennas 1 and 2, CRC", "AA 04 83 8F DF 55", "AA 06 83 00 03 0E CF 55"},
          {"choose antenna 3 of 2", "AA 03 04 03 55", "AA 03 04 80 55"},
          {"multi-antenna register, CRC", "AA 09 B1 01 24 00 01 03 CF 4D 55",
           "AA 05 B1 00 F5 AF 55"},
          {"multi-antenna register read back", "AA 06 30 01 24 00 01 55", "AA 04 30 00 03 55"},
          // A read to the end of the space from a high address: only 12 bytes, so the
          // reader answers in the short form (the host follows the length byte).
          {"register read, length 0 from 500", "AA 06 30 01 F4 00 00 55",
           "AA 0F 30 00 AF B6 BD C4 CB D2 D9 E0 E7 EE F5 FC 55"},
          {"stop with nothing running, CRC", "AA 04 92 8D CF 55", "AA 05 92 00 A6 1A 55"},
      });
}

TEST(ReplyFrames, TagAccessRepliesCarryTheirPayloadAndTheAnsweringTag) {
  sim::VirtualReader reader = knownReader();
  expectReplies(
      reader,
      {
          {"single-tag inventory, CRC", "AA 04 98 2C 85 55",
           "AA 13 98 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 84 DD 55"},
          {"read 2 TID words by EPC, CRC",
           "AA 19 93 00 00 00 00 02 00 02 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 00 5E 55",
           "AA 09 93 00 E2 80 11 05 17 86 55"},
          // Word count 0: the byte count first, then the data, then the tag.
          {"read User to the end from the single tag", "AA 09 20 00 00 00 00 03 00 00 55",
           "AA 1B 20 00 00 08 11 11 22 22 33 33 44 44 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 "
           "55"},
          {"read past the end of User", "AA 09 20 00 00 00 00 03 05 00 55", "AA 04 20 81 03 55"},
          // A single-tag write's success payload is the tag alone: k = L - 5 in CRC mode.
          {"write one User word to the single tag, CRC",
           "AA 0D A1 00 00 00 00 03 00 01 AB CD A2 8B 55",
           "AA 13 A1 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 58 62 55"},
          {"erase by EPC of a tag that is not there",
           "AA 17 15 00 00 00 00 03 00 01 30 00 E2 00 00 00 00 00 00 00 00 00 00 02 55",
           "AA 03 15 84 55"},
          {"SR write of SR A word 0 into User by EPC",
           "AA 1A 70 00 00 00 00 03 00 02 00 00 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 55",
           "AA 03 70 00 55"},
      });
}

TEST(ReplyFrames, PartialWritesAndTagErrorsInEachAddressingForm) {
  sim::VirtualReader reader = knownReader();
  sim::Gen2Tag& tag = reader.field().at(0).tag;
  // Block write, single tag: 0x82, words written, then the tag.
  tag.stopNextWriteAfter(1);
  EXPECT_EQ(answer(reader, "AA 0F 25 00 00 00 00 03 00 03 01 02 03 04 05 06 55"),
            "AA 12 25 82 01 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 55");
  // Block write by EPC with an error code: 0x81, the code, words written, no tag.
  tag.stopNextWriteAfter(2, 0x0B);
  EXPECT_EQ(answer(reader,
                   "AA 1D 19 00 00 00 00 03 00 03 01 02 03 04 05 06 "
                   "34 00 E2 00 00 00 00 00 00 00 00 00 00 01 55"),
            "AA 05 19 81 0B 02 55");
  // SR write, single tag, CRC mode: 0x81, the code, words written, then the tag.
  tag.stopNextWriteAfter(1, 0x0B);
  EXPECT_EQ(answer(reader, "AA 0E F1 00 00 00 00 03 00 02 00 00 00 A2 69 55"),
            "AA 15 F1 81 0B 01 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 1F 9B 55");
  // A word write knows no words written: the tag's code alone.
  EXPECT_EQ(answer(reader, "AA 04 02 1A 05 55"), "AA 03 02 00 55");
  EXPECT_EQ(answer(reader, "AA 0B 21 00 00 00 00 03 00 01 AB CD 55"), "AA 04 21 81 0B 55");
}

TEST(ReplyFrames, LongRepliesUseTheTwoByteLength) {
  sim::SimOptions options;
  options.tags = 0;
  sim::VirtualReader reader(options);
  reader.field().add(sim::Gen2Tag(hex("E2 00 00 00 00 00 00 00 00 00 00 01"), hex("E2 80 11 05"),
                                  Bytes(140, 0x11)));
  // 2 + 140 + 14 bytes of payload and the CRC: L = 162 = 81 22, code at position 3, the tag last.
  std::string max = "AA 81 22 A0 00 00 8C ";
  for (int i = 0; i < 140; ++i)
    max += "11 ";
  max += "34 00 E2 00 00 00 00 00 00 00 00 00 00 01 DF 18 55";
  EXPECT_EQ(answer(reader, "AA 0B A0 00 00 00 00 03 00 00 3C 8F 55"), max);
  // A SAM response of 130 bytes and SW1 SW2: L = 136 = 81 08.
  const std::string sam = answer(reader, "AA 07 43 00 84 00 00 82 55");
  EXPECT_EQ(sam.substr(0, 15), "AA 81 08 43 00 ");
  EXPECT_EQ(sam.substr(sam.size() - 8), "90 00 55");
}

TEST(ReplyFrames, StreamsInEachFormAndHowTheyEnd) {
  sim::VirtualReader reader = knownReader();
  // Plain form, CRC: the start (0x01), a tag (0x00), the last frame (0x01).
  EXPECT_EQ(answer(reader, "AA 04 90 AD 8D 55"),
            "AA 05 90 01 D0 59 55 "
            "AA 13 90 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 95 58 55 "
            "AA 05 90 01 D0 59 55");
  // Multi-tag read, plain form: start, one data frame per tag, nothing after the last.
  EXPECT_EQ(answer(reader, "AA 0E A6 00 00 00 00 02 00 02 00 00 00 DF 9C 55"),
            "AA 05 A6 01 7F 6A 55 "
            "AA 19 A6 00 00 04 E2 80 11 05 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 6E 5A 55");
  // Both antennas on: 0xFE and the antenna ahead of the code, 0x00 on start and last frame.
  answer(reader, "AA 07 31 01 24 00 01 03 55");
  EXPECT_EQ(answer(reader, "AA 04 90 AD 8D 55"),
            "AA 07 FE 00 90 01 BC FA 55 "
            "AA 15 FE 01 90 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 92 66 55 "
            "AA 07 FE 00 90 01 BC FA 55");
  EXPECT_EQ(answer(reader, "AA 0C 26 00 00 00 00 02 00 02 00 00 00 55"),
            "AA 05 FE 00 26 01 55 "
            "AA 19 FE 01 26 00 00 04 E2 80 11 05 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 55");
  // Single-tag commands keep the plain form.
  EXPECT_EQ(answer(reader, "AA 02 18 55"),
            "AA 11 18 00 34 00 E2 00 00 00 00 00 00 00 00 00 00 01 55");
}

TEST(ReplyFrames, FilterReadBackSaysWhichFilterIsTheLast) {
  sim::VirtualReader reader = knownReader();
  expectReplies(reader,
                {
                    {"add slot 0, CRC", "AA 0D B8 00 09 01 00 00 20 08 30 00 79 86 55",
                     "AA 05 B8 00 4F 37 55"},
                    {"add slot 1", "AA 0C 38 01 0A 03 01 00 00 10 11 22 07 55", "AA 03 38 00 55"},
                    {"add with a record length that does not match",
                     "AA 0C 38 02 0B 03 01 00 00 10 11 22 07 55", "AA 03 38 80 55"},
                    // Start 0x01; each filter as added, 0x01 while more follow, 0x00 on the last.
                    {"every filter from slot 0, CRC", "AA 06 BA 00 01 75 B9 55",
                     "AA 05 BA 01 39 74 55 "
                     "AA 0E BA 01 00 09 01 00 00 20 08 30 00 0A 17 55 "
                     "AA 0F BA 00 01 0A 03 01 00 00 10 11 22 07 77 EC 55"},
                    {"slot 0 alone", "AA 04 3A 00 00 55",
                     "AA 03 3A 01 55 AA 0C 3A 00 00 09 01 00 00 20 08 30 00 55"},
                    {"an empty slot", "AA 04 3A 05 00 55", "AA 03 3A 86 55"},
                    {"delete an empty slot, CRC", "AA 05 B9 05 2C A3 55", "AA 05 B9 86 8D 48 55"},
                });
}

TEST(ReplyFrames, SamSrAndFirmwareSteps) {
  sim::VirtualReader reader = knownReader();
  expectReplies(
      reader,
      {
          {"SAM, case 1: SW1 SW2 only", "AA 06 43 00 84 00 00 55", "AA 05 43 00 90 00 55"},
          {"SAM, unknown instruction: 0x81 and the SAM's status words", "AA 06 43 00 CA 00 00 55",
           "AA 05 43 81 6D 00 55"},
          {"SAM to SR A, CRC: SW1 SW2 alone whatever Le", "AA 09 C4 00 84 00 00 04 CA 21 55",
           "AA 07 C4 00 90 00 E8 99 55"},
          {"firmware: RN32 before init", "AA 06 54 00 00 00 00 55", "AA 03 54 88 55"},
          {"firmware: commit before anything, CRC", "AA 04 D8 64 41 55", "AA 05 D8 88 54 9D 55"},
      });
  // The SR holds the challenge, zero-padded to 80 bytes: L = 83.
  const std::string sr = answer(reader, "AA 03 72 00 55");
  EXPECT_EQ(sr.substr(0, 12), "AA 53 72 00 ");
  EXPECT_EQ(sr.size(), (80 + 5) * 3 - 1);
  // Init answers 0x00 and four bytes.
  const std::string init = answer(reader, "AA 04 D3 D5 2A 55");
  EXPECT_EQ(init.substr(0, 12), "AA 09 D3 00 ");
}

}  // namespace
}  // namespace uhf
