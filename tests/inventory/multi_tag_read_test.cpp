// The multi-tag data read: its start request in both forms, and the data frames collected
// after it, plain and in the multi-antenna form.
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
constexpr size_t kDataBufferSize = 2048;

const Bytes kPassword = hex("01 02 03 04");
const Bytes kTag14 = hex("30 00 E2 00 34 12 01 23 45 67 89 AB CD EF");

using StartFn = int (*)(DeviceHandle, const unsigned char*, int, const unsigned char*, int, int,
                        const unsigned char*, int);

struct StartForm {
  const char* name;
  StartFn start;
  Bytes plainAck;  // status 0x01 in this form's reply
  Bytes crcAck;
};

const StartForm kStartForms[] = {
    {"plain", UhfStartReadDataFromMultiTag, hex("AA 03 26 01 55"), hex("AA 05 A6 01 7F 6A 55")},
    {"multi-antenna", UhfStartReadDataForMultiAnt, hex("AA 05 FE 00 26 01 55"),
     hex("AA 07 FE 00 A6 01 13 C9 55")},
};

TEST(StartReadDataFromMultiTag, RequestInBasicAndExtendedForms) {
  struct Case {
    const char* name;
    Bytes wordPointer;
    int option;
    Bytes extraParams;  // exactly as long as what must be sent, so an over-read is caught
    int crcFlag;
    const char* request;
  };
  const Case cases[] = {
      {"basic", hex("00"), 0x00, hex("11 22"), 0, "AA 0C 26 01 02 03 04 03 00 04 00 11 22 55"},
      {"basic, other option bits", hex("00"), 0x02, hex("11 22"), 0,
       "AA 0C 26 01 02 03 04 03 00 04 02 11 22 55"},
      {"basic, two-byte pointer", hex("81 00"), 0x00, hex("11 22"), 0,
       "AA 0D 26 01 02 03 04 03 81 00 04 00 11 22 55"},
      {"basic, one-byte pointer with a byte after it", hex("7F 55"), 0x00, hex("11 22"), 0,
       "AA 0C 26 01 02 03 04 03 7F 04 00 11 22 55"},
      {"extended", hex("00"), 0x01, hex("02 00 06 11 22"), 0,
       "AA 0F 26 01 02 03 04 03 00 04 01 02 00 06 11 22 55"},
      {"extended, second pointer 05", hex("00"), 0x01, hex("02 05 06 11 22"), 0,
       "AA 0F 26 01 02 03 04 03 00 04 01 02 05 06 11 22 55"},
      {"extended, second pointer 81 00", hex("00"), 0x01, hex("02 81 00 06 11 22"), 0,
       "AA 10 26 01 02 03 04 03 00 04 01 02 81 00 06 11 22 55"},
      {"extended, option low byte only", hex("00"), 0x103, hex("02 00 06 11 22"), 0,
       "AA 0F 26 01 02 03 04 03 00 04 03 02 00 06 11 22 55"},
      {"basic, CRC", hex("00"), 0x00, hex("11 22"), 1,
       "AA 0E A6 01 02 03 04 03 00 04 00 11 22 29 56 55"},
      {"extended, both pointers two bytes, CRC", hex("81 00"), 0x01, hex("02 81 00 06 11 22"), 1,
       "AA 13 A6 01 02 03 04 03 81 00 04 01 02 81 00 06 11 22 C2 21 55"},
  };
  for (const StartForm& form : kStartForms) {
    for (const Case& c : cases) {
      ScriptedBridge bridge;
      bridge.queue(c.crcFlag ? form.crcAck : form.plainAck);
      EXPECT_EQ(form.start(bridge.handle(), kPassword.data(), 0x103, c.wordPointer.data(), 0x104,
                           c.option, c.extraParams.data(), c.crcFlag),
                1)
          << form.name << ": " << c.name;
      EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(c.request)))
          << form.name << ": " << c.name;
    }
  }
}

TEST(StartReadDataFromMultiTag, MissingFieldsAreRefusedWithNothingSent) {
  const Bytes pointer = hex("00");
  const Bytes extra = hex("11 22");
  for (const StartForm& form : kStartForms) {
    for (int option : {0, 1}) {
      ScriptedBridge bridge;
      bridge.queue(form.plainAck);
      EXPECT_EQ(
          form.start(bridge.handle(), kPassword.data(), 3, pointer.data(), 4, option, nullptr, 0),
          0);
      EXPECT_EQ(
          form.start(bridge.handle(), kPassword.data(), 3, nullptr, 4, option, extra.data(), 0), 0);
      EXPECT_EQ(form.start(bridge.handle(), nullptr, 3, pointer.data(), 4, option, extra.data(), 0),
                0);
      EXPECT_TRUE(bridge.log().empty()) << form.name;
      EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT);
    }
  }
}

int startPlain(ScriptedBridge& bridge) {
  const Bytes pointer = hex("00");
  const Bytes extra = hex("11 22");
  return UhfStartReadDataFromMultiTag(bridge.handle(), kPassword.data(), 3, pointer.data(), 4, 0,
                                      extra.data(), 0);
}

int startMultiAnt(ScriptedBridge& bridge) {
  const Bytes pointer = hex("00");
  const Bytes extra = hex("11 22");
  return UhfStartReadDataForMultiAnt(bridge.handle(), kPassword.data(), 3, pointer.data(), 4, 0,
                                     extra.data(), 0);
}

TEST(StartReadDataFromMultiTag, OnlyTheExactEchoWithStatus01Passes) {
  struct Case {
    const char* reply;
    int result;
  };
  const Case cases[] = {
      {"AA 03 26 01 55", 1}, {"AA 05 26 01 12 34 55", 1},  // a payload is ignored
      {"AA 03 26 00 55", 0}, {"AA 03 26 02 55", 0},
      {"AA 03 26 81 55", 0}, {"AA 05 A6 01 7F 6A 55", 0},  // CRC reply to a plain request
      {"AA 03 13 01 55", 0}, {"AA 05 FE 00 26 01 55", 0},  // multi-antenna form
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(hex(c.reply));
    EXPECT_EQ(startPlain(bridge), c.result) << c.reply;
  }
}

TEST(StartReadDataForMultiAnt, NeedsTheMarkerTheExactEchoAndStatus01) {
  struct Case {
    const char* reply;
    int result;
  };
  const Case cases[] = {
      {"AA 05 FE 00 26 01 55", 1},
      {"AA 05 FE 09 26 01 55", 1},  // any antenna byte
      {"AA 05 FD 00 26 01 55", 0},
      {"AA 05 FE 00 26 00 55", 0},
      {"AA 05 FE 00 26 81 55", 0},
      {"AA 05 FE 00 27 01 55", 0},
      {"AA 07 FE 00 A6 01 13 C9 55", 0},  // CRC reply to a plain
                                          // request
      {"AA 03 26 01 55", 0},              // plain form
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(hex(c.reply));
    EXPECT_EQ(startMultiAnt(bridge), c.result) << c.reply;
  }
}

// The plain start waits up to 10 s for its reply to begin; the multi-antenna start must have
// its reply whole within 800 ms.
TEST(StartReadDataFromMultiTag, TimeOutsOfTheTwoForms) {
  struct Case {
    uint32_t delayMs;
    int plain;
    int multiAnt;
  };
  for (Case c : {Case{500, 1, 1}, Case{900, 1, 0}, Case{9000, 1, 0}}) {
    ScriptedBridge plain;
    plain.queue(hex("AA 03 26 01 55"), c.delayMs);
    EXPECT_EQ(startPlain(plain), c.plain) << c.delayMs;
    ScriptedBridge multiAnt;
    multiAnt.queue(hex("AA 05 FE 00 26 01 55"), c.delayMs);
    EXPECT_EQ(startMultiAnt(multiAnt), c.multiAnt) << c.delayMs;
  }
}

// The out-arguments of a get, preset so that what was written shows. The data buffers are
// as large as the largest frame, as callers are told to size them.
struct DataOut {
  unsigned char antenna = kUntouched;
  unsigned char status = kUntouched;
  Bytes firstLen = Bytes(2, kUntouched);
  Bytes firstData = Bytes(kDataBufferSize, kUntouched);
  Bytes secondLen = Bytes(2, kUntouched);
  Bytes secondData = Bytes(kDataBufferSize, kUntouched);
  Bytes tagIdentity = Bytes(64, kUntouched);
  unsigned char tagIdentityLen = kUntouched;

  int get(ScriptedBridge& bridge, bool multiAnt) {
    if (multiAnt) {
      return UhfGetDataFromMultiAnt(bridge.handle(), &antenna, &status, firstLen.data(),
                                    firstData.data(), secondLen.data(), secondData.data(),
                                    tagIdentity.data(), &tagIdentityLen);
    }
    return UhfGetDataFromMultiTag(bridge.handle(), &status, firstLen.data(), firstData.data(),
                                  secondLen.data(), secondData.data(), tagIdentity.data(),
                                  &tagIdentityLen);
  }
  bool untouched() const { return *this == DataOut(); }
  bool operator==(const DataOut&) const = default;
};

// `written` bytes of `buffer` are `expected`, and the rest still holds the preset.
void expectWritten(const Bytes& buffer, const Bytes& expected, const char* what) {
  EXPECT_EQ(test::toHex(Bytes(buffer.begin(), buffer.begin() + expected.size())),
            test::toHex(expected))
      << what;
  for (size_t i = expected.size(); i < buffer.size(); ++i) {
    if (buffer[i] != kUntouched) {
      ADD_FAILURE() << what << ": byte " << i << " written";
      break;
    }
  }
}

// A data frame around `body` (code, status, payload), in the plain form or with marker 0xFE and
// antenna 0x07 ahead of the code.
Bytes dataFrame(bool multiAnt, const Bytes& body, bool crc = false) {
  return test::replyFrame(multiAnt ? test::concat({{0xFE, 0x07}, body}) : body, crc);
}

TEST(GetDataFromMultiTag, UnpacksOneAndTwoAreasAndTheTagIdentity) {
  const Bytes data200 = [] {
    Bytes b(200);
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = uint8_t(i);
    return b;
  }();
  const Bytes data300 = test::concat({data200, Bytes(100, 0x5A)});
  struct Case {
    const char* name;
    Bytes body;
    bool crc;
    uint8_t status;
    Bytes firstLen, firstData;
    Bytes secondLen, secondData;  // empty: not written
    Bytes identity;
  };
  const Case cases[] = {
      {"one area",
       test::concat({hex("26 00 00 04 D1 D2 D3 D4"), kTag14}),
       false,
       0x00,
       hex("00 04"),
       hex("D1 D2 D3 D4"),
       {},
       {},
       kTag14},
      {"two areas", hex("26 01 00 02 D1 D2 00 04 E1 E2 E3 E4 08 00 12 34"), false, 0x01,
       hex("00 02"), hex("D1 D2"), hex("00 04"), hex("E1 E2 E3 E4"), hex("08 00 12 34")},
      {"two areas, the first empty",
       test::concat({hex("26 01 00 00 00 02 E1 E2"), kTag14}),
       false,
       0x01,
       hex("00 00"),
       {},
       hex("00 02"),
       hex("E1 E2"),
       kTag14},
      {"two areas, the second empty",
       test::concat({hex("26 01 00 02 D1 D2 00 00"), kTag14}),
       false,
       0x01,
       hex("00 02"),
       hex("D1 D2"),
       hex("00 00"),
       {},
       kTag14},
      {"PC only",
       hex("26 00 00 02 D1 D2 00 00"),
       false,
       0x00,
       hex("00 02"),
       hex("D1 D2"),
       {},
       {},
       hex("00 00")},
      {"CRC echo",
       test::concat({hex("A6 00 00 02 AA 55"), kTag14}),
       true,
       0x00,
       hex("00 02"),
       hex("AA 55"),
       {},
       {},
       kTag14},
      {"long form",
       test::concat({hex("26 00 00 C8"), data200, kTag14}),
       false,
       0x00,
       hex("00 C8"),
       data200,
       {},
       {},
       kTag14},
      {"long form, CRC", test::concat({hex("A6 01 00 C8"), data200, hex("00 01 77"), kTag14}), true,
       0x01, hex("00 C8"), data200, hex("00 01"), hex("77"), kTag14},
      // The high byte of a length counts 256 bytes.
      {"first area past 255 bytes",
       test::concat({hex("26 01 01 2C"), data300, hex("00 01 77"), kTag14}), false, 0x01,
       hex("01 2C"), data300, hex("00 01"), hex("77"), kTag14},
  };
  for (bool multiAnt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(multiAnt ? "multi-antenna: " : "plain: ") + c.name);
      ScriptedBridge bridge;
      bridge.queueFrame(dataFrame(multiAnt, c.body, c.crc));
      DataOut out;
      ASSERT_EQ(out.get(bridge, multiAnt), 1);
      EXPECT_TRUE(bridge.written().empty()) << "a collector sends nothing";
      EXPECT_EQ(out.antenna, multiAnt ? 0x07 : kUntouched);
      EXPECT_EQ(out.status, c.status);
      expectWritten(out.firstLen, c.firstLen, "firstLen");
      expectWritten(out.firstData, c.firstData, "firstData");
      expectWritten(out.secondLen, c.secondLen, "secondLen");
      expectWritten(out.secondData, c.secondData, "secondData");
      EXPECT_EQ(out.tagIdentityLen, c.identity.size());
      expectWritten(out.tagIdentity, c.identity, "tagIdentity");
    }
  }
}

TEST(GetDataFromMultiTag, FramesWithOtherCodesOrOverrunningLengthsWriteNothing) {
  struct Case {
    const char* name;
    Bytes body;
    int linkError;
  };
  const Case cases[] = {
      {"code 0x13", test::concat({hex("13 00 00 02 D1 D2"), kTag14}), UHF_LINK_OK},
      {"code 0x27", test::concat({hex("27 00 00 02 D1 D2"), kTag14}), UHF_LINK_OK},
      {"no status", hex("26"), UHF_LINK_REPLY_TOO_SHORT},
      {"no first length", hex("26 00 00"), UHF_LINK_REPLY_TOO_SHORT},
      {"first length past the frame", test::concat({hex("26 00 00 40 D1 D2 D3 D4"), kTag14}),
       UHF_LINK_REPLY_TOO_SHORT},
      {"first length FFFF", test::concat({hex("26 00 FF FF D1 D2"), kTag14}),
       UHF_LINK_REPLY_TOO_SHORT},
      {"second length past the frame", test::concat({hex("26 01 00 02 D1 D2 00 20 E1 E2"), kTag14}),
       UHF_LINK_REPLY_TOO_SHORT},
      {"one area labelled as two", hex("26 01 00 02 D1 D2 08 00 12 34"), UHF_LINK_REPLY_TOO_SHORT},
      {"tag identity past the frame", hex("26 00 00 02 D1 D2 30 00 E2 00"),
       UHF_LINK_REPLY_TOO_SHORT},
      {"no tag identity", hex("26 00 00 02 D1 D2"), UHF_LINK_REPLY_TOO_SHORT},
  };
  for (bool multiAnt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(multiAnt ? "multi-antenna: " : "plain: ") + c.name);
      ScriptedBridge bridge;
      bridge.queueFrame(dataFrame(multiAnt, c.body));
      DataOut out;
      EXPECT_EQ(out.get(bridge, multiAnt), 0);
      EXPECT_TRUE(out.untouched());
      EXPECT_EQ(UhfGetLinkError(bridge.handle()), c.linkError);
    }
  }
}

// A 0x26 frame whose status announces no data areas is the reader's, not a tag's: the stream
// goes on and nothing is handed back.
TEST(GetDataFromMultiTag, OtherStatusesReturnOneAndWriteNothing) {
  for (bool multiAnt : {false, true}) {
    for (uint8_t status : {0x02, 0x80, 0xFF}) {
      ScriptedBridge bridge;
      bridge.queueFrame(
          dataFrame(multiAnt, test::concat({{0x26, status}, hex("00 02 D1 D2"), kTag14})));
      DataOut out;
      EXPECT_EQ(out.get(bridge, multiAnt), 1) << multiAnt << " " << int(status);
      EXPECT_TRUE(out.untouched());
    }
  }
}

TEST(GetDataFromMultiTag, FailedReadsWriteNothing) {
  struct Case {
    const char* name;
    Bytes wire;
  };
  const Case cases[] = {
      {"silence", {}},
      {"CRC mismatch", hex("AA 07 A6 00 00 00 12 34 55")},
      {"bad escape", hex("AA 07 26 00 FF 12 00 00 00 55")},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.queue(c.wire);
    DataOut out;
    EXPECT_EQ(out.get(bridge, false), 0) << c.name;
    EXPECT_TRUE(out.untouched()) << c.name;
  }
}

TEST(GetDataFromMultiAnt, ReturnsTheByteAheadOfTheCodeWithoutTestingTheMarker) {
  ScriptedBridge bridge;
  bridge.queueFrame(test::replyFrame(test::concat({hex("00 05 26 00 00 02 D1 D2"), kTag14})));
  DataOut out;
  ASSERT_EQ(out.get(bridge, true), 1);
  EXPECT_EQ(out.antenna, 0x05);
  EXPECT_EQ(out.tagIdentityLen, 14);
}

// Both gets wait 10 s; the multi-antenna one also gives up a frame not whole by then.
TEST(GetDataFromMultiAnt, TenSecondsForTheWholeFrame) {
  const Bytes body = test::concat({hex("26 00 00 02 D1 D2"), kTag14});
  struct Case {
    uint32_t firstDelayMs;
    uint32_t perByteMs;
    int multiAnt;
    int plain;
  };
  const Case cases[] = {
      {9000, 0, 1, 1},    // begins late, within the time-out
      {1000, 500, 0, 1},  // begins in time, still arriving after 10 s
  };
  for (const Case& c : cases) {
    ScriptedBridge multiAnt;
    multiAnt.queueFrame(dataFrame(true, body), c.firstDelayMs, c.perByteMs);
    DataOut antOut;
    EXPECT_EQ(antOut.get(multiAnt, true), c.multiAnt) << c.firstDelayMs << "/" << c.perByteMs;

    ScriptedBridge plain;
    plain.queueFrame(dataFrame(false, body), c.firstDelayMs, c.perByteMs);
    DataOut plainOut;
    EXPECT_EQ(plainOut.get(plain, false), c.plain) << c.firstDelayMs << "/" << c.perByteMs;
  }
}

}  // namespace
}  // namespace uhf
