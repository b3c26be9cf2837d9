// The firmware update: opening and configuring the update's handle, the five frames, the long
// length form of data blocks, and which outcome writes `status`.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <functional>

#include "support/fake_provider.h"
#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::concat;
using test::FakeDevices;
using test::hex;
using test::ScriptedBridge;
using Op = ScriptedBridge::Op;

constexpr unsigned char kUntouched = 0xEE;
constexpr uint32_t kUntouchedValue = 0xDEADBEEF;

// One reader "UPD1" whose bridge answers the init request with `reply` once opened.
struct UpdateReader {
  FakeDevices devices;
  DeviceHandle handle = reinterpret_cast<DeviceHandle>(uintptr_t(0x1234));
  unsigned char status = kUntouched;
  uint32_t initValue = kUntouchedValue;

  explicit UpdateReader(Bytes reply = {}, std::function<void(ScriptedBridge&)> script = {}) {
    devices->add("UPD1");
    devices->onOpen = [reply, script](ScriptedBridge& bridge) {
      if (!reply.empty()) bridge.queueFrame(reply);
      if (script) script(bridge);
    };
  }
  ~UpdateReader() {
    if (bridge() != nullptr) UhfClosePort(&handle);
  }
  int init(int linkOptions, const char* name = "UPD1") {
    return UhfUpdateInit(&handle, name, &status, &initValue, linkOptions);
  }
  ScriptedBridge* bridge() { return devices->device(0).open; }
};

TEST(UpdateInit, LinkOptionsChooseTheBaudRateAndTheModeOfTheInitRequest) {
  struct Case {
    int linkOptions;
    uint32_t baud;
    const char* wire;
  };
  const Case cases[] = {
      {0x07, 115200, "AA 04 D3 D5 2A 55"}, {0x00, 9600, "AA 02 53 55"},
      {0x02, 19200, "AA 02 53 55"},        {0x05, 57600, "AA 04 D3 D5 2A 55"},
      {0x16, 115200, "AA 02 53 55"},  // bits above 3 are not part of the baud code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkOptions);
    const bool crc = c.linkOptions & 1;
    UpdateReader reader(
        test::replyFrame({uint8_t(crc ? 0xD3 : 0x53), 0x00, 0x01, 0x00, 0x00, 0x00}, crc));
    ASSERT_EQ(reader.init(c.linkOptions), 1);
    ASSERT_NE(reader.bridge(), nullptr);
    EXPECT_EQ(bridgeOf(reader.handle), reader.bridge());
    EXPECT_EQ(reader.bridge()->baud(), c.baud);
    EXPECT_EQ(reader.bridge()->readTimeoutMs(), 2000u);
    EXPECT_EQ(test::toHex(reader.bridge()->written()), test::toHex(hex(c.wire)));
    EXPECT_EQ(reader.status, 0x00);
    unsigned char memory[4];
    std::memcpy(memory, &reader.initValue, sizeof memory);
    EXPECT_EQ(Bytes(memory, memory + 4), hex("01 00 00 00"));
    if constexpr (std::endian::native == std::endian::little) {
      EXPECT_EQ(reader.initValue, 1u);
    }
  }
}

TEST(UpdateInit, InitValueKeepsTheReplyByteOrderInMemory) {
  UpdateReader reader(test::replyFrame(hex("53 00 78 56 34 12 99")));
  ASSERT_EQ(reader.init(0x06), 1);
  unsigned char memory[4];
  std::memcpy(memory, &reader.initValue, sizeof memory);
  EXPECT_EQ(Bytes(memory, memory + 4), hex("78 56 34 12"));
}

TEST(UpdateInit, RefusedBaudCodeKeepsTheHandleOpenAndSendsNothing) {
  UpdateReader reader(test::replyFrame(hex("53 00 01 00 00 00")));
  EXPECT_EQ(reader.init(0x08), 0);
  ASSERT_NE(reader.bridge(), nullptr);
  EXPECT_EQ(bridgeOf(reader.handle), reader.bridge());
  EXPECT_TRUE(reader.bridge()->log().empty());
  EXPECT_EQ(reader.status, kUntouched);
  EXPECT_EQ(reader.initValue, kUntouchedValue);

  EXPECT_EQ(UhfClosePort(&reader.handle), 1);
  EXPECT_EQ(reader.devices->device(0).closes, 1);
}

TEST(UpdateInit, ANameThatOpensNothingStoresANullHandle) {
  UpdateReader reader;
  EXPECT_EQ(reader.init(0x06, "UPD2"), 0);
  EXPECT_EQ(reader.handle, nullptr);
  EXPECT_EQ(reader.devices->device(0).opens, 0);
  EXPECT_EQ(reader.status, kUntouched);
  EXPECT_EQ(reader.initValue, kUntouchedValue);
}

// A name is an attached reader's serial string before it is a locator: a reader whose serial
// string reads "sim" is updated, not the virtual reader.
TEST(UpdateInit, AListedSerialStringWinsOverTheLocatorOfTheSameName) {
  FakeDevices devices;
  devices->add("sim");
  devices->onOpen = [](ScriptedBridge& bridge) {
    bridge.queueFrame(test::replyFrame(hex("53 00 01 00 00 00")));
  };
  DeviceHandle handle = nullptr;
  unsigned char status = kUntouched;
  uint32_t initValue = kUntouchedValue;
  ASSERT_EQ(UhfUpdateInit(&handle, "sim", &status, &initValue, 0x06), 1);
  ASSERT_NE(devices->device(0).open, nullptr);
  EXPECT_EQ(bridgeOf(handle), devices->device(0).open);
  EXPECT_EQ(UhfClosePort(&handle), 1);
}

TEST(UpdateInit, NullArgumentsWriteNothing) {
  UpdateReader reader;
  EXPECT_EQ(reader.init(0x06, nullptr), 0);
  EXPECT_NE(reader.handle, nullptr) << "the handle variable is left as it was";
  EXPECT_EQ(UhfUpdateInit(nullptr, "UPD1", &reader.status, &reader.initValue, 0x06), 0);
  EXPECT_EQ(reader.devices->device(0).opens, 0);
  EXPECT_EQ(reader.status, kUntouched);
}

TEST(UpdateInit, FailedUartSetupStillSendsTheInitRequest) {
  UpdateReader reader(test::replyFrame(hex("53 00 01 02 03 04")),
                      [](ScriptedBridge& bridge) { bridge.failAll(Op::SetUartConfig); });
  EXPECT_EQ(reader.init(0x06), 1);
  EXPECT_EQ(reader.bridge()->calls(Op::SetTimeouts), 0);
  EXPECT_EQ(reader.bridge()->written(), hex("AA 02 53 55"));
}

TEST(UpdateInit, FailuresWriteTheStatusByteOnlyWhenTheReaderAnswered) {
  struct Case {
    const char* what;
    int linkOptions;
    Bytes reply;
    uint8_t status;
  };
  const Case cases[] = {
      {"status 0x01", 0x06, test::replyFrame(hex("53 01 01 02 03 04")), 0x01},
      {"plain echo to CRC", 0x07, test::replyFrame(hex("53 00 01 02 03 04")), 0x00},
      {"three value bytes", 0x06, test::replyFrame(hex("53 00 01 02 03")), kUntouched},
      {"no reply", 0x06, Bytes{}, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateReader reader(c.reply);
    EXPECT_EQ(reader.init(c.linkOptions), 0);
    ASSERT_NE(reader.bridge(), nullptr);
    EXPECT_EQ(bridgeOf(reader.handle), reader.bridge());
    EXPECT_EQ(reader.status, c.status);
    EXPECT_EQ(reader.initValue, kUntouchedValue);
  }
}

// The four steps after init, each as (handle, status, crcFlag).
struct Step {
  const char* name;
  uint8_t code;
  std::function<int(DeviceHandle, unsigned char*, int)> call;
};

const unsigned char kRn32[] = {0x01, 0x02, 0x03, 0x04};
const unsigned char kSize[] = {0x00, 0x01, 0x00, 0x00};

const Step kSteps[] = {
    {"RN32", 0x54,
     [](DeviceHandle h, unsigned char* s, int crc) { return UhfUpdateSendRN32(h, kRn32, s, crc); }},
    {"size", 0x56,
     [](DeviceHandle h, unsigned char* s, int crc) { return UhfUpdateSendSize(h, s, kSize, crc); }},
    {"data", 0x57,
     [](DeviceHandle h, unsigned char* s, int crc) {
       return UhfUpdateSendData(h, s, 0x112, 0x34, 0, nullptr, crc);
     }},
    {"commit", 0x58,
     [](DeviceHandle h, unsigned char* s, int crc) { return UhfUpdateCommit(h, s, crc); }},
};

TEST(UpdateSteps, FramesInBothModes) {
  struct Case {
    const Step& step;
    const char* plain;
    const char* crc;
  };
  const Case cases[] = {
      {kSteps[0], "AA 06 54 01 02 03 04 55", "AA 08 D4 01 02 03 04 4F 4A 55"},
      {kSteps[1], "AA 06 56 00 01 00 00 55", "AA 08 D6 00 01 00 00 31 FA 55"},
      {kSteps[2], "AA 04 57 12 34 55", "AA 06 D7 12 34 AF 64 55"},
      {kSteps[3], "AA 02 58 55", "AA 04 D8 64 41 55"},
  };
  for (const Case& c : cases) {
    for (int crcFlag : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.step.name << " crc " << crcFlag);
      ScriptedBridge bridge;
      bridge.queueFrame(
          test::replyFrame({uint8_t(c.step.code | (crcFlag ? 0x80 : 0)), 0x00}, crcFlag));
      unsigned char status = kUntouched;
      EXPECT_EQ(c.step.call(bridge.handle(), &status, crcFlag), 1);
      EXPECT_EQ(status, 0x00);
      EXPECT_EQ(test::toHex(bridge.written()), test::toHex(hex(crcFlag ? c.crc : c.plain)));
    }
  }
}

TEST(UpdateSteps, StatusIsTheReadersByteOrLeftAloneWhenNoReplyCame) {
  struct Case {
    const char* what;
    std::function<Bytes(uint8_t code)> reply;
    uint8_t status;
  };
  const Case cases[] = {
      {"status 0x01",
       [](uint8_t code) {
         return test::replyFrame({code, 0x01});
       },
       0x01},
      {"status 0x80",
       [](uint8_t code) {
         return test::replyFrame({code, 0x80});
       },
       0x80},
      {"CRC echo to a plain request",
       [](uint8_t code) {
         return test::replyFrame({uint8_t(code | 0x80), 0x02}, true);
       },
       0x02},
      {"another command's echo",
       [](uint8_t code) {
         return test::replyFrame({uint8_t(code + 1), 0x00});
       },
       0x00},
      {"time-out", [](uint8_t) { return Bytes{}; }, kUntouched},
      {"no status byte", [](uint8_t code) { return test::replyFrame({code}); }, kUntouched},
  };
  for (const Step& step : kSteps) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << step.name << ": " << c.what);
      ScriptedBridge bridge;
      const Bytes reply = c.reply(step.code);
      if (!reply.empty()) bridge.queueFrame(reply);
      unsigned char status = kUntouched;
      EXPECT_EQ(step.call(bridge.handle(), &status, 0), 0);
      EXPECT_EQ(status, c.status);
    }
  }
}

TEST(UpdateSteps, SizeAndDataWaitLongerForTheirReply) {
  struct Case {
    const Step& step;
    uint32_t replyDelayMs;
    int result;
  };
  const Case cases[] = {
      {kSteps[0], 700, 1},  {kSteps[0], 1000, 0}, {kSteps[1], 7900, 1}, {kSteps[1], 8200, 0},
      {kSteps[2], 7900, 1}, {kSteps[2], 8200, 0}, {kSteps[3], 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.step.name << " after " << c.replyDelayMs << " ms");
    ScriptedBridge bridge;
    bridge.setTimeouts(100, 100);  // the bridge's own reads wait 100 ms at a time
    bridge.queueFrame(test::replyFrame({c.step.code, 0x00}), c.replyDelayMs);
    unsigned char status = kUntouched;
    EXPECT_EQ(c.step.call(bridge.handle(), &status, 0), c.result);
  }
}

// Update data without bytes that need an escape, so the wire shows the frame as built.
Bytes updateData(size_t count) {
  Bytes data(count);
  for (size_t i = 0; i < count; ++i)
    data[i] = uint8_t(1 + i % 80);
  return data;
}

TEST(UpdateSendData, LongLengthFormFromLPast127) {
  struct Case {
    int dataLength;
    int crcFlag;
    const char* head;  // AA, length byte(s), code, headers
    const char* tail;  // CRC (CRC mode), end byte
  };
  const Case cases[] = {
      {123, 0, "AA 7F 57 12 34", "55"},          {124, 0, "AA 81 01 57 12 34", "55"},
      {121, 1, "AA 7F D7 12 34", "87 4A 55"},    {122, 1, "AA 81 01 D7 12 34", "81 D4 55"},
      {123, 1, "AA 81 02 D7 12 34", "85 E3 55"}, {124, 1, "AA 81 03 D7 12 34", "4B 59 55"},
      {200, 0, "AA 81 4D 57 12 34", "55"},       {200, 1, "AA 81 4F D7 12 34", "32 A7 55"},
      {2041, 0, "AA 8F 7E 57 12 34", "55"},      {2039, 1, "AA 8F 7E D7 12 34", "4E 71 55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataLength << " bytes, crc " << c.crcFlag);
    ScriptedBridge bridge;
    bridge.queueFrame(test::replyFrame({uint8_t(c.crcFlag ? 0xD7 : 0x57), 0x00}, c.crcFlag));
    const Bytes data = updateData(size_t(c.dataLength));
    unsigned char status = kUntouched;
    EXPECT_EQ(UhfUpdateSendData(bridge.handle(), &status, 0x12, 0x34, c.dataLength, data.data(),
                                c.crcFlag),
              1);
    EXPECT_EQ(status, 0x00);
    EXPECT_EQ(bridge.written(), concat({hex(c.head), data, hex(c.tail)}));
  }
}

TEST(UpdateSendData, RefusesBlocksThatCannotBeFramedWithNothingSent) {
  struct Case {
    int dataLength;
    int crcFlag;
  };
  const Case cases[] = {{-1, 0}, {INT_MIN, 0}, {2042, 0}, {2040, 1}, {INT_MAX, 0}};
  const Bytes data = updateData(2100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataLength << " bytes, crc " << c.crcFlag);
    ScriptedBridge bridge;
    unsigned char status = kUntouched;
    EXPECT_EQ(
        UhfUpdateSendData(bridge.handle(), &status, 1, 2, c.dataLength, data.data(), c.crcFlag), 0);
    EXPECT_TRUE(bridge.log().empty());
    EXPECT_EQ(status, kUntouched);
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NOT_SENT);
  }

  ScriptedBridge bridge;
  unsigned char status = kUntouched;
  EXPECT_EQ(UhfUpdateSendData(bridge.handle(), &status, 1, 2, 5, nullptr, 0), 0);
  EXPECT_TRUE(bridge.log().empty());
}

}  // namespace
}  // namespace uhf
