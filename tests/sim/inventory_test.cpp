// Inventories end to end: one round, counted rounds, until stopped, the multi-antenna form,
// the single-tag inventory and the multi-tag data read.
#include <array>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

Bytes identityOf(const sim::Gen2Tag& tag) {
  return Bytes(tag.identity().begin(), tag.identity().end());
}

// Every TagIdentity the running inventory sends, until UhfReadInventory returns 0 (at most
// `limit` of them).
std::vector<Bytes> collect(DeviceHandle handle, size_t limit = 1000) {
  std::vector<Bytes> seen;
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  while (seen.size() < limit && UhfReadInventory(handle, &length, identity.data()) == 1) {
    seen.emplace_back(identity.begin(), identity.begin() + length);
  }
  return seen;
}

std::vector<Bytes> fieldIdentities(sim::VirtualReader& reader, size_t rounds = 1) {
  std::vector<Bytes> all;
  for (size_t r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < reader.field().size(); ++i) {
      all.push_back(identityOf(reader.field().at(i).tag));
    }
  }
  return all;
}

TEST(Inventory, RoundsThenTheReaderSaysItIsDone) {
  struct Case {
    int withParameter, parameter, crc;
    size_t rounds;
  };
  for (const Case c : {Case{0, 0, 0, 1}, Case{0, 7, 1, 1}, Case{1, 3, 0, 3}, Case{1, 2, 1, 2}}) {
    SimReader sim("sim:tags=4,seed=9");
    ASSERT_EQ(UhfStartInventory(sim.handle(), c.withParameter, c.parameter, c.crc), 1);
    EXPECT_EQ(collect(sim.handle()), fieldIdentities(sim.reader(), c.rounds))
        << "rounds " << c.rounds << " crc " << c.crc;
    // The stream ended on the reader's last frame, not on a silent line.
    EXPECT_EQ(sim.linkError(), UHF_LINK_OK);
    EXPECT_FALSE(sim.reader().streaming());
  }
}

TEST(Inventory, EmptyFieldEndsAtOnce) {
  SimReader sim("sim:tags=0");
  ASSERT_EQ(UhfStartInventory(sim.handle(), 0, 0, 0), 1);
  EXPECT_TRUE(collect(sim.handle()).empty());
  EXPECT_EQ(sim.linkError(), UHF_LINK_OK);
}

TEST(Inventory, UntilStoppedRunsOnThenStopEndsIt) {
  SimReader sim("sim:tags=3");
  ASSERT_EQ(UhfStartInventory(sim.handle(), 1, 0, 1), 1);
  const auto seen = collect(sim.handle(), 10);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[9], seen[0]) << "round after round in field order";
  ASSERT_EQ(UhfStopOperation(sim.handle(), 1), 1);
  EXPECT_FALSE(sim.reader().streaming());
  EXPECT_TRUE(collect(sim.handle()).empty());
  EXPECT_EQ(sim.linkError(), UHF_LINK_NO_REPLY);
  unsigned char power = 0;
  EXPECT_EQ(UhfGetPower(sim.handle(), &power, 1), 1);
}

TEST(Inventory, AnotherRequestEndsARunningStream) {
  SimReader sim;
  ASSERT_EQ(UhfStartInventory(sim.handle(), 1, 0, 0), 1);
  ASSERT_EQ(collect(sim.handle(), 2).size(), 2u);
  unsigned char power = 0;
  EXPECT_EQ(UhfGetPower(sim.handle(), &power, 0), 1);
  EXPECT_FALSE(sim.reader().streaming());
}

TEST(Inventory, ChosenAntennaDecidesThePlainField) {
  SimReader sim("sim:tags=5,antennas=2");
  ASSERT_EQ(UhfChooseANT(sim.handle(), 2, 0), 1);
  ASSERT_EQ(UhfStartInventory(sim.handle(), 0, 0, 0), 1);
  std::vector<Bytes> onTwo;
  for (size_t i = 0; i < sim.reader().field().size(); ++i) {
    if (sim.reader().field().at(i).antenna == 2) {
      onTwo.push_back(identityOf(sim.reader().field().at(i).tag));
    }
  }
  ASSERT_EQ(onTwo.size(), 2u);
  EXPECT_EQ(collect(sim.handle()), onTwo);
}

TEST(Inventory, MultiAntennaFormFollowsTheAntennaRegister) {
  for (int crc : {0, 1}) {
    SimReader sim("sim:tags=5,antennas=3");
    const unsigned char setting = 0x05;  // antennas 1 and 3
    ASSERT_EQ(UhfSetMultiANT(sim.handle(), &setting, crc), 1);
    ASSERT_EQ(UhfStartInventoryForMultiAnt(sim.handle(), 1, 1, crc), 1);
    std::vector<std::pair<uint8_t, Bytes>> seen;
    std::array<unsigned char, 64> identity{};
    unsigned char length = 0, antenna = 0;
    while (UhfReadInventoryFromMultiAnt(sim.handle(), &antenna, &length, identity.data()) == 1) {
      seen.emplace_back(antenna, Bytes(identity.begin(), identity.begin() + length));
    }
    std::vector<std::pair<uint8_t, Bytes>> expected;
    for (uint8_t a : {1, 3}) {
      for (size_t i = 0; i < sim.reader().field().size(); ++i) {
        const auto& placed = sim.reader().field().at(i);
        if (placed.antenna == a) expected.emplace_back(a, identityOf(placed.tag));
      }
    }
    EXPECT_EQ(seen, expected);
    // In this form the plain start cannot read the reply.
    EXPECT_EQ(UhfStartInventory(sim.handle(), 0, 0, crc), 0);
    const unsigned char off = 0x00;
    ASSERT_EQ(UhfSetMultiANT(sim.handle(), &off, crc), 1);
    EXPECT_EQ(UhfStartInventory(sim.handle(), 0, 0, crc), 1);
  }
}

TEST(Inventory, SingleTagInventoryTakesTheFirstTagAndFailsOnAnEmptyField) {
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  {
    SimReader sim("sim:tags=3");
    ASSERT_EQ(UhfInventorySingleTag(sim.handle(), &length, identity.data(), 1), 1);
    EXPECT_EQ(Bytes(identity.begin(), identity.begin() + length),
              identityOf(sim.reader().field().at(0).tag));
    EXPECT_EQ(length, 14);
  }
  SimReader empty("sim:tags=0");
  EXPECT_EQ(UhfInventorySingleTag(empty.handle(), &length, identity.data(), 0), 0);
}

TEST(MultiTagRead, OneAndTwoAreasPerTagPlainAndMultiAntenna) {
  SimReader sim("sim:tags=3,antennas=2");
  const unsigned char password[4] = {0, 0, 0, 0};
  const unsigned char pointer[1] = {0x00};
  // TID words 0..3, then (extended form) User words 0..1; first trailing byte: two rounds.
  const unsigned char extended[6] = {0x03, 0x00, 0x02, 0x02, 0x00, 0x00};
  ASSERT_EQ(UhfStartReadDataFromMultiTag(sim.handle(), password, 2, pointer, 4, 1, extended, 1), 1);
  auto& field = sim.reader().field();
  for (size_t round = 0; round < 2; ++round) {
    for (size_t i = 0; i < field.size(); i += 2) {  // the chosen antenna 1 has tags 0 and 2
      unsigned char status = 0xEE, firstLen[2], secondLen[2], idLen = 0;
      std::array<unsigned char, 512> first{}, second{};
      std::array<unsigned char, 64> identity{};
      ASSERT_EQ(UhfGetDataFromMultiTag(sim.handle(), &status, firstLen, first.data(), secondLen,
                                       second.data(), identity.data(), &idLen),
                1);
      const auto& tag = field.at(i).tag;
      EXPECT_EQ(status, 0x01);
      EXPECT_EQ(Bytes(firstLen, firstLen + 2), Bytes({0x00, 0x08}));
      EXPECT_EQ(Bytes(first.begin(), first.begin() + 8),
                Bytes(tag.bank(sim::Bank::Tid).begin(), tag.bank(sim::Bank::Tid).begin() + 8));
      EXPECT_EQ(Bytes(secondLen, secondLen + 2), Bytes({0x00, 0x04}));
      EXPECT_EQ(Bytes(second.begin(), second.begin() + 4),
                Bytes(tag.bank(sim::Bank::User).begin(), tag.bank(sim::Bank::User).begin() + 4));
      EXPECT_EQ(Bytes(identity.begin(), identity.begin() + idLen), identityOf(tag));
    }
  }
  unsigned char status, len[2], idLen;
  std::array<unsigned char, 512> data{};
  std::array<unsigned char, 64> identity{};
  EXPECT_EQ(UhfGetDataFromMultiTag(sim.handle(), &status, len, data.data(), len, data.data(),
                                   identity.data(), &idLen),
            0)
      << "the read has ended";

  // Multi-antenna: the antenna byte tells where each tag stands.
  const unsigned char both = 0x03;
  ASSERT_EQ(UhfSetMultiANT(sim.handle(), &both, 0), 1);
  const unsigned char basic[2] = {0x00, 0x00};
  ASSERT_EQ(UhfStartReadDataForMultiAnt(sim.handle(), password, 3, pointer, 1, 0, basic, 0), 1);
  std::vector<uint8_t> antennas;
  unsigned char antenna = 0;
  while (UhfGetDataFromMultiAnt(sim.handle(), &antenna, &status, len, data.data(), len, data.data(),
                                identity.data(), &idLen) == 1) {
    EXPECT_EQ(status, 0x00);
    antennas.push_back(antenna);
  }
  EXPECT_EQ(antennas, Bytes({1, 1, 2}));
}

TEST(MultiTagRead, ATagThatCannotBeReadSendsItsErrorInsteadOfData) {
  SimReader sim("sim:tags=2");
  const unsigned char password[4] = {0, 0, 0, 0};
  const unsigned char pointer[1] = {30};  // User words 30..33: past the 32-word bank
  const unsigned char basic[2] = {0x01, 0x00};
  ASSERT_EQ(UhfStartReadDataFromMultiTag(sim.handle(), password, 3, pointer, 4, 0, basic, 0), 1);
  unsigned char status = 0xEE, len[2] = {0xEE, 0xEE}, idLen = 0xEE;
  std::array<unsigned char, 512> data{};
  std::array<unsigned char, 64> identity{};
  // The frame is taken (result 1) but carries no data: nothing is written.
  EXPECT_EQ(UhfGetDataFromMultiTag(sim.handle(), &status, len, data.data(), len, data.data(),
                                   identity.data(), &idLen),
            1);
  EXPECT_EQ(status, 0xEE);
  EXPECT_EQ(idLen, 0xEE);
}

}  // namespace
}  // namespace uhf
