// What the text after "sim:" presets, reached as a C, Python or CLI user reaches it: through
// the locator alone, in one open, with no test hooks.
#include <array>
#include <set>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

using test::kNoPassword;
using test::kWordZero;

TEST(SimPresets, AntennaSettingLetsAMultiAntennaInventoryRunInOneOpen) {
  SimReader sim("sim:tags=6,antennas=2,antenna=3");
  ASSERT_EQ(UhfStartInventoryForMultiAnt(sim.handle(), 0, 0, 0), 1);
  std::set<unsigned char> antennas;
  size_t tags = 0;
  unsigned char antenna = 0, length = 0;
  std::array<unsigned char, 64> identity{};
  while (UhfReadInventoryFromMultiAnt(sim.handle(), &antenna, &length, identity.data()) == 1) {
    if (length == 0) continue;
    antennas.insert(antenna);
    ++tags;
  }
  EXPECT_EQ(tags, 6u);
  EXPECT_EQ(antennas, (std::set<unsigned char>{1, 2}));
  // The preset is the saved setting too: a restart keeps it.
  sim.reader().restart();
  unsigned char setting = 0;
  ASSERT_EQ(UhfGetMultiANT(sim.handle(), &setting, 0), 1);
  EXPECT_EQ(setting, 3);
}

TEST(SimPresets, PowerRegistersAndChosenAntenna) {
  SimReader sim("sim:antennas=4,choose=3,power=20,write-power=5,reg=0010:ABCD;reg=1F0:01");
  unsigned char power = 0;
  ASSERT_EQ(UhfGetPower(sim.handle(), &power, 1), 1);
  EXPECT_EQ(power, 20);
  EXPECT_EQ(sim.reader().chosenAntenna(), 3);
  unsigned char status = 0xEE;
  std::array<unsigned char, 2> data{};
  ASSERT_EQ(UhfGetRegister(sim.handle(), 0x10, 2, &status, data.data(), 0), 1);
  EXPECT_EQ(Bytes(data.begin(), data.end()), Bytes({0xAB, 0xCD}));
  ASSERT_EQ(UhfGetRegister(sim.handle(), 0x1F0, 1, &status, data.data(), 0), 1);
  EXPECT_EQ(data[0], 0x01);
  // Write power 5 dBm cannot carry a write: the tag answers insufficient power.
  const unsigned char word[2] = {0x12, 0x34};
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0, error = 0;
  EXPECT_EQ(UhfWriteDataToSingleTag(sim.handle(), kNoPassword, 3, kWordZero, 1, word,
                                    identity.data(), &length, &error, 0),
            0);
  EXPECT_EQ(error, 0x0B);
}

TEST(SimPresets, TagErrorFaultsReachEveryCaller) {
  struct Case {
    const char* locator;
    int readError;  // -1: the read works
    int writeError;
  };
  const Case cases[] = {
      {"sim:fault=tag-error:0F", 0x0F, 0x0F},
      {"sim:fault=write-error:0B", -1, 0x0B},
      {"sim:fault=tag-error:0x0b", 0x0B, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    SimReader sim(c.locator);
    std::array<unsigned char, 64> identity{};
    std::array<unsigned char, 8> data{};
    unsigned char length = 0, error = 0;
    const int read = UhfReadDataFromSingleTag(sim.handle(), kNoPassword, 2, kWordZero, 2,
                                              data.data(), identity.data(), &length, &error, 1);
    EXPECT_EQ(read, c.readError < 0 ? 1 : 0);
    if (c.readError >= 0) {
      EXPECT_EQ(error, c.readError);
    }
    const unsigned char word[2] = {0x12, 0x34};
    EXPECT_EQ(UhfWriteDataToSingleTag(sim.handle(), kNoPassword, 3, kWordZero, 1, word,
                                      identity.data(), &length, &error, 1),
              0);
    EXPECT_EQ(error, c.writeError);
  }
}

TEST(SimPresets, MalformedPresetsRefuseTheOpen) {
  for (const char* locator :
       {"sim:antenna=256", "sim:choose=2", "sim:antennas=2,choose=3", "sim:reg=0200:00",
        "sim:reg=01FF:0000", "sim:reg=0010:ABC", "sim:reg=0010", "sim:fault=tag-error:1FF",
        "sim:fault=bogus:0F", "sim:fault=tag-error", "sim:power=34", "sim:write-power=-1",
        "sim:state=", "sim:antenna"}) {
    DeviceHandle handle = nullptr;
    EXPECT_EQ(UhfOpenDevice(&handle, locator, 6), 0) << locator;
    EXPECT_EQ(handle, nullptr);
  }
}

// The Gen2 rules as a host meets them through the reader.
TEST(SimGen2Rules, MaxReadPastThePcsEpcAndLockingEveryField) {
  SimReader sim("sim:tags=1");
  // The default tag's EPC bank: 18 words, of which the PC counts 6 EPC words (words 2-7).
  const unsigned char pastEpc[1] = {8};
  std::array<unsigned char, 2> dataLen{};
  std::array<unsigned char, 2048> data{};
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0, error = 0;
  ASSERT_EQ(UhfReadMaxDataFromSingleTag(sim.handle(), kNoPassword, 1, pastEpc, dataLen.data(),
                                        data.data(), identity.data(), &length, &error, 0),
            1);
  EXPECT_EQ(dataLen[0] << 8 | dataLen[1], 20) << "to the end of EPC memory";

  // Lock and permalock every field: the factory-permalocked TID is left alone, the rest done.
  const unsigned char everything[3] = {0x0F, 0xFF, 0xFF};
  ASSERT_EQ(
      UhfLockMemFromSingleTag(sim.handle(), kNoPassword, everything, identity.data(), &error, 0),
      1);
  const sim::Gen2Tag& tag = sim.reader().field().at(0).tag;
  EXPECT_EQ(tag.lockState(sim::LockField::User), (sim::FieldLock{true, true}));
  // Undoing a permalock is refused whole.
  const unsigned char unlockUser[3] = {0x00, 0x0C, 0x00};
  EXPECT_EQ(
      UhfLockMemFromSingleTag(sim.handle(), kNoPassword, unlockUser, identity.data(), &error, 0),
      0);
  EXPECT_EQ(error, 0x04);
}

}  // namespace
}  // namespace uhf
