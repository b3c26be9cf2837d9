// The C++ API: its error types on scripted replies and on the virtual reader's faults, the
// listener seeing exactly the bytes on the wire, inventories that stop the reader when the
// caller stops, and whole flows on the virtual reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ranges>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "link/handle_registry.h"
#include "sim/sim_bridge.h"
#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.hpp"

// Defined in second_unit.cpp.
std::string hexOfTagFromSecondUnit(std::string_view text);

namespace {

using ::testing::HasSubstr;
using uhf::test::hex;
using uhf::test::ScriptedBridge;
using Wire = std::vector<uint8_t>;

// Catches the exception `call` throws as E and hands it to `check`.
template <class E>
void expectThrow(const std::function<void()>& call, const std::function<void(const E&)>& check) {
  try {
    call();
    ADD_FAILURE() << "nothing thrown";
  } catch (const E& e) {
    check(e);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what();
  }
}

uhf::sim::SimBridge& simOf(uhf::Reader& reader) {
  return *static_cast<uhf::sim::SimBridge*>(uhf::bridgeOf(reader.handle()));
}

TEST(TagValue, IdentityRulesHexAndHashing) {
  uhf::Tag tag = uhf::Tag::parse("3000 E2001234 56789ABC DEF01234");
  EXPECT_EQ(tag.pc(), 0x3000);
  EXPECT_EQ(tag.size(), 14u);
  EXPECT_EQ(tag.epcHex(), "E200123456789ABCDEF01234");
  EXPECT_EQ(tag.hex(), "3000E200123456789ABCDEF01234");
  EXPECT_EQ(uhf::Tag::fromEpc(hex("E200123456789ABCDEF01234")), tag);
  EXPECT_EQ(uhf::Tag::fromEpc(hex("E200"), 0x0400).pc(), 0x0C00);  // length bits + UMI

  for (const char* bad : {"30", "3000E2", "2800E2001234", "XYZ", ""})
    EXPECT_THROW((void)uhf::Tag::parse(bad), uhf::ArgumentError) << bad;
  EXPECT_THROW((void)uhf::Tag::fromEpc(hex("E2")), uhf::ArgumentError);  // half a word

  std::unordered_set<uhf::Tag> set{tag, uhf::Tag::parse(tag.hex()), uhf::Tag::parse("0800ABCD")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(TagValue, TheHeaderLinksIntoSeveralUnits) {
  EXPECT_EQ(hexOfTagFromSecondUnit("0800 abcd"), uhf::Tag::parse("0800ABCD").hex());
}

TEST(HexText, StrictParsing) {
  EXPECT_EQ(uhf::fromHex("0xE2 00-34:aB"), hex("E2 00 34 AB"));
  for (const char* bad : {"E2 0", "E20", "G1", "E 2"})
    EXPECT_FALSE(uhf::fromHex(bad)) << bad;
}

TEST(LockPayload, BuildsTheGen2MaskAndActionBits) {
  using A = uhf::LockAction;
  // User memory locked: mask bits 0x0C of byte 1, write-lock bit 0x02 of byte 2.
  EXPECT_EQ(uhf::lockPayload(A::Keep, A::Keep, A::Keep, A::Keep, A::Lock),
            (uhf::LockPayload{0x00, 0x0C, 0x02}));
  EXPECT_EQ(uhf::lockPayload(A::Permalock, A::Keep, A::Keep, A::Keep, A::Keep),
            (uhf::LockPayload{0x0C, 0x03, 0x00}));
}

// Error types from scripted replies: each failure of the link, the reader and the tag.
TEST(ReaderErrors, SayWhatFailed) {
  struct Case {
    const char* name;
    Wire reply;  // on the wire
    std::function<void(uhf::Reader&)> call;
    std::function<void(ScriptedBridge&)> script;
    const char* message;
  };
  auto power = [](uhf::Reader& r) { (void)r.power(); };
  auto read = [](uhf::Reader& r) { (void)r.read(uhf::Target::single(), uhf::Bank::User, 0, 1); };
  const Case cases[] = {
      {"no reply", {}, power, nullptr, "get power: no reply within the command's time-out"},
      {"crc", hex("AA 06 81 00 1A 00 00 55"),
       [](uhf::Reader& r) {
         r.setCrc(true);
         (void)r.power();
       },
       nullptr, "get power: CRC mismatch"},
      {"status", hex("AA 03 01 85 55"), power, nullptr, "get power: reader status 0x85"},
      {"gone", {}, power, [](ScriptedBridge& b) { b.unplug(); }, "get power: "},
      {"tag error", hex("AA 04 20 81 04 55"), read, nullptr,
       "read: memory locked (tag error 0x04)"},
      {"other tag code", hex("AA 04 20 83 2A 55"), read, nullptr,
       "read: tag error (tag error 0x2A)"},
      {"failing status", hex("AA 04 20 80 04 55"), read, nullptr, "read: reader status 0x80"},
      {"another command's reply", hex("AA 04 02 00 1E 55"), power, nullptr,
       "get power: reader answered another command (code 0x02)"},
      {"closed handle",
       {},
       power,
       [](ScriptedBridge& b) {
         DeviceHandle h = b.handle();
         uhf::withdrawBridge(h);
       },
       "get power: bad handle"},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    if (!c.reply.empty()) bridge.queue(c.reply);
    if (c.script) c.script(bridge);
    uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
    expectThrow<uhf::Error>(
        [&] { c.call(reader); },
        [&](const uhf::Error& e) { EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name; });
  }
}

// The error of a reply to another command carries the code it echoed and its status.
TEST(ReaderErrors, AWrongEchoCarriesTheEchoedCode) {
  ScriptedBridge bridge;
  bridge.queue(hex("AA 04 02 05 1E 55"));
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  expectThrow<uhf::ReaderError>([&] { (void)reader.power(); },
                                [](const uhf::ReaderError& e) {
                                  EXPECT_EQ(e.echoedCode(), std::optional<uint8_t>(0x02));
                                  EXPECT_EQ(e.status(), std::optional<uint8_t>(0x05));
                                });
}

// Whole frames reach the frame listener, un-stuffed; a reply that broke off comes with its
// cause.
TEST(ReaderListeners, FramesArriveWholeAndUnstuffed) {
  ScriptedBridge bridge;
  bridge.queueFrame(hex("AA 04 01 00 AA 55"));  // the power byte AA travels escaped
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  std::vector<std::tuple<uhf::Direction, uhf::Bytes, uhf::LinkCause>> frames;
  reader.setFrameListener([&](uhf::Direction d, uhf::ByteView f, uhf::LinkCause c) {
    frames.emplace_back(d, uhf::Bytes(f.begin(), f.end()), c);
  });
  EXPECT_EQ(reader.power(), 0xAA);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0],
            std::make_tuple(uhf::Direction::Sent, hex("AA 02 01 55"), uhf::LinkCause::Ok));
  EXPECT_EQ(frames[1], std::make_tuple(uhf::Direction::Received, hex("AA 04 01 00 AA 55"),
                                       uhf::LinkCause::Ok));

  frames.clear();
  bridge.queue(hex("AA 04 01 00"));  // no more bytes: the reply breaks off
  EXPECT_THROW((void)reader.power(), uhf::LinkError);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], std::make_tuple(uhf::Direction::Received, hex("AA 04 01 00"),
                                       uhf::LinkCause::Incomplete));
}

TEST(ReaderErrors, CarryTheirFields) {
  ScriptedBridge bridge;
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());

  bridge.queue(hex("AA 04 20 81 04 55"));
  expectThrow<uhf::TagError>(
      [&] { (void)reader.read(uhf::Target::single(), uhf::Bank::User, 0, 1); },
      [](const uhf::TagError& e) {
        EXPECT_EQ(e.code(), 0x04);
        EXPECT_EQ(e.name(), "memory locked");
        EXPECT_EQ(e.operation(), "read");
      });

  // A block write that stopped: after a tag error with 3 words written, then without code.
  const uhf::Tag tag = uhf::Tag::parse("3000 111122223333444455556666");
  const Wire data = hex("0102 0304 0506 0708");
  bridge.queue(hex("AA 05 19 81 0B 03 55"));
  expectThrow<uhf::TagError>([&] { reader.blockWrite(tag, uhf::Bank::User, 0, data); },
                             [&](const uhf::TagError& e) {
                               EXPECT_EQ(e.code(), 0x0B);
                               EXPECT_EQ(e.name(), "insufficient power");
                               EXPECT_EQ(e.wordsWritten(), 3u);
                               EXPECT_THAT(e.what(), HasSubstr("3 words written"));
                               EXPECT_EQ(e.identityAfter(),
                                         Wire(tag.identity().begin(), tag.identity().end()));
                             });
  bridge.queue(hex("AA 04 19 82 02 55"));
  expectThrow<uhf::PartialWriteError>(
      [&] { reader.blockWrite(tag, uhf::Bank::User, 0, data); },
      [](const uhf::PartialWriteError& e) { EXPECT_EQ(e.wordsWritten(), 2u); });

  bridge.queue(hex("AA 03 01 85 55"));
  expectThrow<uhf::ReaderError>(
      [&] { (void)reader.power(); },
      [](const uhf::ReaderError& e) { EXPECT_EQ(e.status(), std::optional<uint8_t>(0x85)); });
  expectThrow<uhf::LinkError>(
      [&] { (void)reader.power(); },
      [](const uhf::LinkError& e) { EXPECT_EQ(e.cause(), uhf::LinkCause::NoReply); });
}

TEST(ReaderErrors, BadArgumentsAreRefusedWithNothingSent) {
  ScriptedBridge bridge;
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  const uhf::Target single = uhf::Target::single();
  const std::vector<std::function<void()>> calls = {
      [&] { reader.write(single, uhf::Bank::User, 0, hex("01 02 03")); },
      [&] { reader.write(single, uhf::Bank::User, 0, {}); },
      [&] { (void)reader.read(single, uhf::Bank::User, 0x4000, 1); },
      [&] { reader.writeEpc(single, hex("01")); },
      [&] { reader.erase(single, uhf::Bank::User, 0, 0); },
      [&] { (void)reader.readRegisters(500, 13); },
      [&] { reader.writeRegisters(511, hex("01 02")); },
      [&] { (void)reader.sam(hex("00 A4 04")); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_THROW(calls[i](), uhf::ArgumentError) << i;
    EXPECT_TRUE(bridge.written().empty()) << i;
  }
}

TEST(TransportListener, SeesExactlyTheBytesOnTheWire) {
  ScriptedBridge bridge;
  const Wire reply = hex("AA 04 01 00 FF 55 55");  // power 0x55, stuffed
  bridge.queue(reply);
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  Wire sent, received;
  reader.setTransportListener([&](uhf::Direction d, uhf::ByteView bytes) {
    (d == uhf::Direction::Sent ? sent : received)
        .insert((d == uhf::Direction::Sent ? sent : received).end(), bytes.begin(), bytes.end());
  });
  EXPECT_EQ(reader.power(), 0x55);
  EXPECT_EQ(sent, bridge.written());
  EXPECT_EQ(sent, hex("AA 02 01 55"));
  EXPECT_EQ(received, reply);

  // A moved reader keeps its listener, and a throwing listener cannot break the call.
  uhf::Reader moved = std::move(reader);
  sent.clear();
  bridge.queue(reply);
  EXPECT_EQ(moved.power(), 0x55);
  EXPECT_EQ(sent, hex("AA 02 01 55"));
  moved.setTransportListener([](uhf::Direction, uhf::ByteView) { throw std::runtime_error("x"); });
  bridge.queue(reply);
  EXPECT_EQ(moved.power(), 0x55);
}

TEST(VirtualReaderFaults, GiveTheirErrorTypeAndTheNextCallWorks) {
  struct Case {
    const char* name;
    uhf::sim::Fault fault;
    bool crc;
    uhf::LinkCause cause;
  };
  using K = uhf::sim::FaultKind;
  for (const Case& c : {Case{"lost", {K::LoseReply}, false, uhf::LinkCause::NoReply},
                        Case{"crc", {K::CorruptCrc}, true, uhf::LinkCause::Crc},
                        Case{"truncated", {K::Truncate, 3}, false, uhf::LinkCause::Incomplete}}) {
    uhf::Reader reader("sim");
    reader.setCrc(c.crc);
    simOf(reader).reader().inject(c.fault);
    expectThrow<uhf::LinkError>([&] { (void)reader.uid(); },
                                [&](const uhf::LinkError& e) {
                                  EXPECT_EQ(e.operation(), "get UID") << c.name;
                                  if (c.cause != uhf::LinkCause::Incomplete) {
                                    EXPECT_EQ(e.cause(), c.cause) << c.name;
                                  }
                                });
    EXPECT_NO_THROW((void)reader.uid()) << c.name;
  }

  uhf::Reader failing("sim:fail");
  EXPECT_THROW((void)failing.version(), uhf::LinkError);
}

TEST(Inventory, RangeYieldsEachTagAndStopsTheReaderWhenLeftEarly) {
  uhf::Reader reader("sim");
  std::unordered_set<uhf::Tag> all;
  for (const uhf::TagRead& read : reader.tags()) {
    EXPECT_FALSE(read.antenna);
    EXPECT_TRUE(all.insert(read.tag).second) << "one round reads each tag once";
  }
  ASSERT_EQ(all.size(), simOf(reader).reader().field().size());

  // Until stopped: leaving the loop sends the stop, and the reader streams no more.
  Wire sent;
  reader.setTransportListener([&](uhf::Direction d, uhf::ByteView b) {
    if (d == uhf::Direction::Sent) sent.insert(sent.end(), b.begin(), b.end());
  });
  int n = 0;
  for (const uhf::TagRead& read : reader.tags({false, uint8_t(0)})) {
    (void)read;
    if (++n == 12) break;
  }
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(simOf(reader).reader().streaming());
  const Wire stop = hex("AA 02 12 55");
  EXPECT_NE(std::search(sent.begin(), sent.end(), stop.begin(), stop.end()), sent.end());

  // The callback form, multi-antenna: every tag comes with its antenna.
  reader.setMultiAntenna(0x01);
  int reads = 0;
  reader.inventory(
      [&](const uhf::TagRead& read) {
        EXPECT_EQ(read.antenna, std::optional<uint8_t>(1));
        return ++reads < 3;
      },
      {true, std::nullopt});
  EXPECT_EQ(reads, 3);
  EXPECT_FALSE(simOf(reader).reader().streaming());
}

TEST(Inventory, AStreamThatNeverEndsStopsTheReaderAtItsLimits) {
  uhf::Reader reader("sim");
  auto reads = [](uhf::InventoryStream& stream) {
    int n = 0;
    for (const uhf::TagRead& read : stream) {
      (void)read;
      ++n;
    }
    return n;
  };
  // Until stopped: by count, then by time.
  for (const auto& [maxReads, maxDurationMs] : {std::pair<uint32_t, uint32_t>{7, 0}, {0, 30}}) {
    uhf::InventoryOptions untilStopped;
    untilStopped.parameter = 0;
    untilStopped.maxReads = maxReads;
    untilStopped.maxDurationMs = maxDurationMs;
    uhf::InventoryStream stream = reader.tags(untilStopped);
    const int n = reads(stream);
    if (maxReads != 0) {
      EXPECT_EQ(n, 7);
    } else {
      EXPECT_GT(n, 0);
    }
    EXPECT_TRUE(stream.reachedLimit());
    EXPECT_FALSE(simOf(reader).reader().streaming());
  }

  // One round ends by itself, well inside the default limits.
  uhf::InventoryStream round = reader.tags();
  EXPECT_EQ(reads(round), 5);
  EXPECT_FALSE(round.reachedLimit());
}

TEST(Inventory, AStreamThatEndsInSilenceStopsAReaderRunningUntilStopped) {
  // No tag in range: a reader inventorying until stopped sends nothing, and keeps running.
  uhf::Reader reader("sim:tags=0");
  int n = 0;
  for (const uhf::TagRead& read : reader.tags({false, uint8_t(0)})) {
    (void)read;
    ++n;
  }
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(simOf(reader).reader().streaming());
}

TEST(Inventory, AStartWhoseReplyCannotBeReadStillStopsTheReader) {
  uhf::Reader reader("sim");
  reader.setMultiAntenna(0x01);  // the reader now answers in the multi-antenna form
  EXPECT_THROW(
      {
        for (const uhf::TagRead& read : reader.tags())
          (void)read;
      },
      uhf::LinkError);
  EXPECT_FALSE(simOf(reader).reader().streaming());
  EXPECT_EQ(reader.inventorySingle().size(), 14u);  // and the next call works
}

TEST(TagFlows, WriteReadLockAndEpcRewriteOnTheVirtualReader) {
  uhf::Reader reader("sim");
  const uhf::Tag tag = reader.inventorySingle();

  const Wire words = hex("CAFE 1234");
  reader.write(tag, uhf::Bank::User, 4, words);
  EXPECT_EQ(reader.read(tag, uhf::Bank::User, 4, 2).data, words);
  uhf::ReadResult single = reader.read(uhf::Target::single(), uhf::Bank::User, 4, 2);
  EXPECT_EQ(single.tag, tag);
  EXPECT_EQ(single.data, words);
  EXPECT_EQ(reader.read(tag, uhf::Bank::Tid, 0, 0).data.size() % 2, 0u);  // to the bank's end

  // Locked user memory refuses a write without the access password.
  const uhf::Password secret = uhf::password(0x0BADCAFE);
  reader.write(tag, uhf::Bank::Reserved, 2, secret);
  using A = uhf::LockAction;
  reader.lock(tag, uhf::lockPayload(A::Keep, A::Lock, A::Keep, A::Keep, A::Lock), secret);
  expectThrow<uhf::TagError>([&] { reader.write(tag, uhf::Bank::User, 0, words); },
                             [](const uhf::TagError& e) { EXPECT_EQ(e.code(), 0x04); });
  EXPECT_NO_THROW(reader.write(tag, uhf::Bank::User, 0, words, secret));

  // The identity handed back addresses the rewritten tag.
  const Wire epc = hex("1111 2222 3333 4444");
  uhf::Tag renamed = reader.writeEpc(tag, epc, secret);
  EXPECT_EQ(renamed.epcHex(), "1111222233334444");
  EXPECT_EQ(renamed.pc() >> 11, 4);
  EXPECT_EQ(reader.read(renamed, uhf::Bank::User, 0, 2).data, words);
  bool seen = false;
  reader.inventory([&](const uhf::TagRead& r) { seen = seen || r.tag == renamed; });
  EXPECT_TRUE(seen);
}

TEST(TagFlows, PartialBlockWriteReportsTheWordsWritten) {
  uhf::Reader reader("sim");
  const uhf::Tag tag = reader.inventorySingle();
  simOf(reader).reader().field().at(0).tag.stopNextWriteAfter(2);
  expectThrow<uhf::PartialWriteError>(
      [&] { reader.blockWrite(tag, uhf::Bank::User, 0, hex("0101 0202 0303 0404")); },
      [](const uhf::PartialWriteError& e) { EXPECT_EQ(e.wordsWritten(), 2u); });
  EXPECT_EQ(reader.read(tag, uhf::Bank::User, 0, 2).data, hex("0101 0202"));
}

TEST(ReaderFlows, RegistersFiltersSamAndModes) {
  uhf::Reader reader("sim");
  reader.writeRegisters(0x100, hex("01 02 03"));
  EXPECT_EQ(reader.readRegisters(0x100, 3), hex("01 02 03"));
  EXPECT_EQ(reader.readRegisters(0, 0).size(), 512u);
  reader.resetRegisters();
  reader.saveRegisters();

  uhf::Frequency f = reader.frequency();
  reader.setFrequency(f);
  EXPECT_EQ(reader.frequency().bytes, f.bytes);

  uhf::Filter filter = uhf::Filter::make(2, {1, 0, 0}, 32, hex("30 35"), 16, 0);
  reader.addFilter(filter);
  std::vector<uhf::Filter> filters = reader.filters(0, 1);  // every slot from 0 on
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].record, filter.record);
  reader.deleteFilter(2);

  uhf::SamResponse r = reader.sam(hex("00 84 00 00 08"));
  EXPECT_EQ(r.sw(), 0x9000);
  EXPECT_EQ(r.data.size(), 8u);
  EXPECT_EQ(reader.sam(hex("00 EE 00 00")).sw(), 0x6D00);  // unknown instruction
  EXPECT_EQ(reader.samToSr(false, hex("00 84 00 00 08")).sw1, 0x90);
  EXPECT_EQ(reader.sr(0).size(), 80u);
  EXPECT_THROW((void)reader.sr(7), uhf::ReaderError);

  EXPECT_NO_THROW(reader.setTransparent(true));
  EXPECT_NO_THROW(reader.setTransparent(false));
  EXPECT_NO_THROW(reader.stop());
  EXPECT_NO_THROW(reader.sleep());
}

TEST(Firmware, UpdateRunsAndAWrongChallengeIsRefused) {
  uhf::FirmwareUpdate update("sim");
  update.sendRn32(update.initBytes());
  update.sendSize({0, 0, 0x0B, 0xB8});  // 3000 bytes
  const Wire block(1500, 0x5A);
  update.sendData(0, 0, block);
  update.sendData(0, 1, block);
  EXPECT_NO_THROW(update.commit());

  uhf::FirmwareUpdate wrong("sim");
  auto rn32 = wrong.initBytes();
  rn32[0] ^= 0xFF;
  expectThrow<uhf::ReaderError>(
      [&] { wrong.sendRn32(rn32); },
      [](const uhf::ReaderError& e) { EXPECT_TRUE(e.status().has_value()); });

  EXPECT_THROW(uhf::FirmwareUpdate("/nonexistent/tty"), uhf::Error);
}

TEST(Open, UnknownLocatorIsAnOpenError) {
  expectThrow<uhf::OpenError>(
      [] { uhf::Reader("/nonexistent/ttyUSB9"); },
      [](const uhf::OpenError& e) { EXPECT_EQ(e.locator(), "/nonexistent/ttyUSB9"); });
  // The update's own link too: nothing opened is no link error.
  expectThrow<uhf::OpenError>(
      [] { uhf::FirmwareUpdate("/nonexistent/ttyUSB9"); },
      [](const uhf::OpenError& e) { EXPECT_EQ(e.locator(), "/nonexistent/ttyUSB9"); });
}

static_assert(std::ranges::input_range<uhf::InventoryStream>);

TEST(MovedFrom, ReaderAndStreamAreEmptyNotUndefined) {
  uhf::Reader reader("sim");
  uhf::Reader moved = std::move(reader);
  EXPECT_FALSE(reader.isOpen());  // NOLINT(bugprone-use-after-move): what is tested
  EXPECT_EQ(reader.handle(), nullptr);
  EXPECT_FALSE(reader.crc());
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { (void)reader.power(); },
           [&] { reader.setCrc(true); },
           [&] { reader.setTransportListener(nullptr); },
           [&] { (void)reader.tags(); },
           [&] { reader.write(uhf::Target::single(), uhf::Bank::User, 0, hex("0102")); },
       })
    EXPECT_THROW(call(), uhf::Error);

  // A moved-from stream yields nothing and sends nothing; the moved one runs the inventory.
  Wire sent;
  moved.setTransportListener([&](uhf::Direction d, uhf::ByteView b) {
    if (d == uhf::Direction::Sent) sent.insert(sent.end(), b.begin(), b.end());
  });
  uhf::InventoryStream stream = moved.tags();
  uhf::InventoryStream taken = std::move(stream);
  EXPECT_EQ(stream.begin(), std::default_sentinel);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(sent.empty());
  size_t n = 0;
  for (const uhf::TagRead& read : taken)
    n += read.tag.size() > 0 ? 1 : 0;
  EXPECT_EQ(n, simOf(moved).reader().field().size());

  // Moving a reader onto an open one closes the one it replaces.
  moved = uhf::Reader("sim");
  EXPECT_EQ(moved.inventorySingle().size(), 14u);
}

TEST(Inventory, AMovedStreamKeepsItsBrokenFramesAndStillStopsTheReader) {
  ScriptedBridge bridge;
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  bridge.queue(hex("AA 03 10 01 55"));  // started
  // A tag reply in CRC mode with a wrong CRC, then a good tag, then silence.
  bridge.queue(hex("AA 07 90 00 00 00 12 34 55 AA 05 10 00 00 00 55"));
  uhf::InventoryStream stream = reader.tags();
  auto it = stream.begin();
  ASSERT_NE(it, std::default_sentinel);
  EXPECT_EQ(it->tag, uhf::Tag::parse("0000"));
  uhf::InventoryStream moved = std::move(stream);
  for (auto at = moved.begin(); at != std::default_sentinel; ++at) {
  }
  EXPECT_EQ(moved.brokenFrames(), 1u);
  bridge.clearWritten();
  moved.finish();  // the closing frame may have been the broken one: stop the reader
  EXPECT_EQ(bridge.written(), hex("AA 02 12 55 AA 02 12 55"));
}

TEST(MultiTagRead, AStartWhoseReplyIsLostStillStopsTheReader) {
  uhf::Reader reader("sim");
  simOf(reader).reader().inject({uhf::sim::FaultKind::LoseReply});
  uhf::MultiReadRequest request;
  request.first = {uhf::Bank::Tid, 0, 2};
  // The start's reply is lost; what the start reads instead is the running read's first frame.
  EXPECT_THROW(reader.readMultiTag(request, [](const uhf::MultiTagData&) {}), uhf::Error);
  EXPECT_FALSE(simOf(reader).reader().streaming());

  // A run that goes to its end hands each tag's data, in one reused item.
  size_t tags = 0;
  reader.readMultiTag(request, [&](const uhf::MultiTagData& d) {
    EXPECT_EQ(d.first.size(), 4u);
    EXPECT_FALSE(d.second);
    ++tags;
  });
  EXPECT_EQ(tags, simOf(reader).reader().field().size());
}

// Single-tag writes name the tag from what the reply holds; a reply that does not hold a whole
// identity is no tag, not a Tag made up of bytes the reader never sent.
TEST(SingleTagWrites, TheTagComesOnlyFromTheReplysBytes) {
  struct Case {
    const char* name;
    Wire reply;
    std::optional<const char*> tag;  // empty: LinkError ReplyTooShort
  };
  const Case cases[] = {
      {"no identity", hex("AA 03 21 00 55"), std::nullopt},
      {"a PC announcing more", hex("AA 05 21 00 30 00 55"), std::nullopt},
      {"PC only", hex("AA 05 21 00 00 00 55"), "0000"},
      {"whole", hex("AA 11 21 00 30 00 E2 00 12 34 56 78 9A BC DE F0 12 34 55"),
       "3000E200123456789ABCDEF01234"},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(c.reply);
    uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
    auto write = [&] {
      return reader.write(uhf::Target::single(), uhf::Bank::User, 0, hex("0102"));
    };
    if (c.tag) {
      EXPECT_EQ(write().hex(), *c.tag) << c.name;
    } else {
      expectThrow<uhf::LinkError>(write, [&](const uhf::LinkError& e) {
        EXPECT_EQ(e.cause(), uhf::LinkCause::ReplyTooShort) << c.name;
        EXPECT_EQ(e.operation(), "write") << c.name;
      });
    }
  }

  ScriptedBridge bridge;
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  bridge.queue(hex("AA 03 25 00 55"));
  expectThrow<uhf::LinkError>(
      [&] { reader.blockWrite(uhf::Target::single(), uhf::Bank::User, 0, hex("0102")); },
      [](const uhf::LinkError& e) { EXPECT_EQ(e.cause(), uhf::LinkCause::ReplyTooShort); });
}

// The rewrite sends a PC that holds the EPC's length and no other bit; the identity handed
// back must be that one, not the old PC's flags (UMI here) over the new length.
TEST(SingleTagWrites, EpcRewriteReturnsThePcItWrote) {
  ScriptedBridge bridge;
  uhf::Reader reader = uhf::Reader::borrow(bridge.handle());
  bridge.queue(hex("AA 11 25 00 34 00 E2 00 12 34 56 78 9A BC DE F0 12 34 55"));
  uhf::Tag renamed = reader.writeEpc(uhf::Target::single(), hex("1111 2222 3333 4444"));
  EXPECT_EQ(renamed.hex(), "20001111222233334444");
  const Wire pcAndEpc = hex("05 20 00 11 11 22 22 33 33 44 44");  // 5 words from word 1
  const Wire& sent = bridge.written();
  EXPECT_NE(std::search(sent.begin(), sent.end(), pcAndEpc.begin(), pcAndEpc.end()), sent.end());
}

}  // namespace
