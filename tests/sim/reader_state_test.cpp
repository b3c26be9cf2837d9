// Reader configuration end to end: identity, radio settings, registers, antennas and modes,
// through the public exports against the in-process virtual reader, in both modes.
#include <array>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

class ReaderState : public ::testing::TestWithParam<int> {
 protected:
  int crc() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothModes, ReaderState, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Crc" : "Plain"; });

TEST_P(ReaderState, IdentityAndRadioSettingsRoundTrip) {
  SimReader sim;
  std::array<unsigned char, 6> head{};
  std::array<unsigned char, 3> tail{};
  ASSERT_EQ(UhfGetVersion(sim.handle(), head.data(), tail.data(), crc()), 1);
  EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes({'U', 'H', 'F', 'S', 'I', 'M'}));
  EXPECT_EQ(Bytes(tail.begin(), tail.end()), Bytes({0x01, 0x00, 0x00}));

  std::array<unsigned char, 12> uid{};
  ASSERT_EQ(UhfGetReaderUID(sim.handle(), uid.data(), crc()), 1);
  EXPECT_EQ(Bytes(uid.begin(), uid.begin() + 3), Bytes({'S', 'I', 'M'}));

  unsigned char pa = 0xEE;
  ASSERT_EQ(UhfGetPaStatus(sim.handle(), &pa, crc()), 1);
  EXPECT_EQ(pa, 0x00);

  ASSERT_EQ(UhfSetPower(sim.handle(), 20, 30, crc()), 1);
  unsigned char power = 0;
  ASSERT_EQ(UhfGetPower(sim.handle(), &power, crc()), 1);
  EXPECT_EQ(power, 20);
  EXPECT_EQ(UhfSetPower(sim.handle(), 40, 30, crc()), 0) << "above the reader's maximum";

  unsigned char f0, f1, f4, f5, f6;
  unsigned char f23[2];
  ASSERT_EQ(UhfGetFrequency(sim.handle(), &f0, &f1, f23, &f4, &f5, &f6, crc()), 1);
  const unsigned char next23[2] = {uint8_t(f23[0] + 1), 0x55};
  ASSERT_EQ(UhfSetFrequency(sim.handle(), f0 ^ 1, f1, next23, 0xAA, f5, 0xFF, crc()), 1);
  unsigned char g0, g1, g4, g5, g6;
  unsigned char g23[2];
  ASSERT_EQ(UhfGetFrequency(sim.handle(), &g0, &g1, g23, &g4, &g5, &g6, crc()), 1);
  EXPECT_EQ(Bytes({g0, g1, g23[0], g23[1], g4, g5, g6}),
            Bytes({uint8_t(f0 ^ 1), f1, next23[0], 0x55, 0xAA, f5, 0xFF}));
}

TEST_P(ReaderState, RegistersWriteSaveResetAndRestart) {
  SimReader sim;
  unsigned char status = 0xEE;
  // A long write (long length form) and a read of the whole space back.
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(0xA0 + i);
  ASSERT_EQ(UhfSetRegister(sim.handle(), 0x100, int(data.size()), data.data(), &status, crc()), 1);
  EXPECT_EQ(status, 0x00);
  std::array<unsigned char, 512> all{};
  ASSERT_EQ(UhfGetRegister(sim.handle(), 0, 0, &status, all.data(), crc()), 1);
  EXPECT_EQ(Bytes(all.begin() + 0x100, all.begin() + 0x100 + 200), data);
  // To the end from a high address: a reply short enough for the short form comes short.
  std::array<unsigned char, 12> tail{};
  ASSERT_EQ(UhfGetRegister(sim.handle(), 500, 0, &status, tail.data(), crc()), 1);
  EXPECT_EQ(Bytes(tail.begin(), tail.end()), Bytes(all.begin() + 500, all.end()));

  // Saved, then overwritten, then reset to factory values; a restart brings the saved copy.
  ASSERT_EQ(UhfSaveRegister(sim.handle(), crc()), 1);
  const unsigned char other[2] = {0x01, 0x02};
  ASSERT_EQ(UhfSetRegister(sim.handle(), 0x100, 2, other, &status, crc()), 1);
  ASSERT_EQ(UhfResetRegister(sim.handle(), crc()), 1);
  unsigned char two[2];
  ASSERT_EQ(UhfGetRegister(sim.handle(), 0x100, 2, &status, two, crc()), 1);
  const auto factory = sim::RegisterSpace::defaults();
  EXPECT_EQ(Bytes(two, two + 2), Bytes(factory.begin() + 0x100, factory.begin() + 0x102));
  sim.reader().restart();
  ASSERT_EQ(UhfGetRegister(sim.handle(), 0x100, 2, &status, two, crc()), 1);
  EXPECT_EQ(Bytes(two, two + 2), Bytes(data.begin(), data.begin() + 2));

  // Ranges that leave the space are refused with the reader's status.
  status = 0xEE;
  EXPECT_EQ(UhfGetRegister(sim.handle(), 510, 4, &status, two, crc()), 0);
  EXPECT_EQ(status, 0x80);
  EXPECT_EQ(UhfSetRegister(sim.handle(), 511, 2, other, &status, crc()), 0);
  EXPECT_EQ(status, 0x80);
}

TEST_P(ReaderState, AntennasAndModes) {
  SimReader sim("sim:antennas=3");
  unsigned char result = 0;
  ASSERT_EQ(UhfCheckANT(sim.handle(), &result, crc()), 1);
  EXPECT_EQ(result, 0x07);
  EXPECT_EQ(UhfChooseANT(sim.handle(), 2, crc()), 1);
  EXPECT_EQ(sim.reader().chosenAntenna(), 2);
  EXPECT_EQ(UhfChooseANT(sim.handle(), 4, crc()), 0);
  EXPECT_EQ(UhfChooseANT(sim.handle(), 0, crc()), 0);

  const unsigned char setting = 0x05;
  ASSERT_EQ(UhfSetMultiANT(sim.handle(), &setting, crc()), 1);
  unsigned char back = 0;
  ASSERT_EQ(UhfGetMultiANT(sim.handle(), &back, crc()), 1);
  EXPECT_EQ(back, 0x05);
  EXPECT_EQ(sim.reader().multiAntennas(), Bytes({1, 3}));

  ASSERT_EQ(UhfEnterSleepMode(sim.handle(), crc()), 1);
  EXPECT_TRUE(sim.reader().sleeping());
  unsigned char status = 0xEE;
  ASSERT_EQ(UhfSetTransparentTransfer(sim.handle(), 1, &status, crc()), 1);
  EXPECT_FALSE(sim.reader().sleeping()) << "any request wakes the reader";
  EXPECT_TRUE(sim.reader().transparent());
  ASSERT_EQ(UhfSetTransparentTransfer(sim.handle(), 0x100, &status, crc()), 1);
  EXPECT_FALSE(sim.reader().transparent());
  EXPECT_EQ(UhfStopOperation(sim.handle(), crc()), 1);
}

}  // namespace
}  // namespace uhf

namespace uhf {
namespace {

// A paced reader runs on the real clock at wire speed; what it answers is the same.
TEST(PacedReader, AnswersTheSameOnTheRealClock) {
  test::SimReader sim("sim:paced,tags=2");
  EXPECT_TRUE(sim.reader().paced());
  EXPECT_EQ(sim.reader().baud(), 115200u);
  std::array<unsigned char, 12> uid{};
  ASSERT_EQ(UhfGetReaderUID(sim.handle(), uid.data(), 1), 1);
  ASSERT_EQ(UhfStartInventory(sim.handle(), 0, 0, 0), 1);
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  int tags = 0;
  while (UhfReadInventory(sim.handle(), &length, identity.data()) == 1)
    ++tags;
  EXPECT_EQ(tags, 2);
  EXPECT_EQ(sim.linkError(), UHF_LINK_OK);
}

}  // namespace
}  // namespace uhf
