// Tag memory access end to end: reads, writes, block writes that stop part way, the EPC
// rewrite, lock, erase and kill, through the exports against the virtual reader's tags.
#include <array>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

const unsigned char kNoPassword[4] = {0, 0, 0, 0};
const unsigned char kAccessPassword[4] = {0x11, 0x22, 0x33, 0x44};

Bytes identityOf(const sim::Gen2Tag& tag) {
  return Bytes(tag.identity().begin(), tag.identity().end());
}

Bytes bankWords(const sim::Gen2Tag& tag, sim::Bank bank, size_t word, size_t count) {
  const auto bytes = tag.bank(bank);
  return Bytes(bytes.begin() + long(word * 2), bytes.begin() + long((word + count) * 2));
}

std::vector<Bytes> inventory(DeviceHandle handle) {
  std::vector<Bytes> seen;
  if (UhfStartInventory(handle, 0, 0, 0) != 1) return seen;
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  while (UhfReadInventory(handle, &length, identity.data()) == 1) {
    seen.emplace_back(identity.begin(), identity.begin() + length);
  }
  return seen;
}

class TagAccess : public ::testing::TestWithParam<int> {
 protected:
  int crc() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothModes, TagAccess, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Crc" : "Plain"; });

TEST_P(TagAccess, ReadsTidAndUserMemoryByEpcAndFromTheSingleTag) {
  SimReader sim("sim:tags=3,seed=4");
  const sim::Gen2Tag& second = sim.reader().field().at(1).tag;
  const Bytes id = identityOf(second);
  const unsigned char zero[1] = {0x00};
  unsigned char error = 0;
  std::array<unsigned char, 600> data{};

  ASSERT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 2, zero, 6, id.data(), data.data(), &error,
                             crc()),
            1);
  EXPECT_EQ(error, 0xFF);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 12), bankWords(second, sim::Bank::Tid, 0, 6));

  // To the end of the User bank: 32 words, the byte count ahead of them.
  unsigned char dataLen[2] = {};
  ASSERT_EQ(UhfReadMaxDataByEPC(sim.handle(), kNoPassword, 3, zero, id.data(), dataLen, data.data(),
                                &error, crc()),
            1);
  EXPECT_EQ(Bytes(dataLen, dataLen + 2), Bytes({0x00, 0x40}));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 64), bankWords(second, sim::Bank::User, 0, 32));

  // The single tag is the first in the field; it hands its identity back.
  std::array<unsigned char, 64> answered{};
  unsigned char answeredLen = 0;
  const unsigned char four[1] = {0x04};
  ASSERT_EQ(UhfReadDataFromSingleTag(sim.handle(), kNoPassword, 3, four, 2, data.data(),
                                     answered.data(), &answeredLen, &error, crc()),
            1);
  const sim::Gen2Tag& first = sim.reader().field().at(0).tag;
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), bankWords(first, sim::Bank::User, 4, 2));
  EXPECT_EQ(Bytes(answered.begin(), answered.begin() + answeredLen), identityOf(first));

  // Past the end of the bank: the tag's memory-overrun code.
  const unsigned char thirty[1] = {30};
  EXPECT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 3, thirty, 4, id.data(), data.data(),
                             &error, crc()),
            0);
  EXPECT_EQ(error, 0x03);

  // A tag that is not in the field: a failure without a tag error.
  Bytes stranger = id;
  stranger.back() ^= 0xFF;
  EXPECT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 2, zero, 1, stranger.data(), data.data(),
                             &error, crc()),
            0);
  EXPECT_EQ(error, 0xFF);
}

TEST_P(TagAccess, WriteThenReadBack) {
  SimReader sim("sim:tags=2");
  const Bytes id = identityOf(sim.reader().field().at(1).tag);
  const unsigned char pointer[1] = {0x02};
  const unsigned char words[6] = {0xAA, 0x55, 0xFF, 0x00, 0x12, 0x34};
  unsigned char error = 0;
  ASSERT_EQ(
      UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, pointer, 3, id.data(), words, &error, crc()),
      1);
  std::array<unsigned char, 6> back{};
  ASSERT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 3, pointer, 3, id.data(), back.data(),
                             &error, crc()),
            1);
  EXPECT_EQ(Bytes(back.begin(), back.end()), Bytes(words, words + 6));

  // The single-tag write hands back the identity of the tag it wrote (the first one).
  std::array<unsigned char, 64> answered{};
  unsigned char answeredLen = 0;
  ASSERT_EQ(UhfWriteDataToSingleTag(sim.handle(), kNoPassword, 3, pointer, 1, words,
                                    answered.data(), &answeredLen, &error, crc()),
            1);
  EXPECT_EQ(Bytes(answered.begin(), answered.begin() + answeredLen),
            identityOf(sim.reader().field().at(0).tag));
  EXPECT_EQ(bankWords(sim.reader().field().at(0).tag, sim::Bank::User, 2, 1), Bytes({0xAA, 0x55}));
}

TEST_P(TagAccess, BlockWriteReportsHowFarAWriteThatStoppedGot) {
  SimReader sim("sim:tags=1");
  sim::Gen2Tag& tag = sim.reader().field().at(0).tag;
  const Bytes id = identityOf(tag);
  const Bytes before = bankWords(tag, sim::Bank::User, 0, 4);
  Bytes data(8);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(0x50 + i);
  const unsigned char zero[1] = {0x00};

  struct Case {
    std::optional<uint8_t> tagError;
    uint8_t writeStatus, errorCode;
  };
  for (const Case c : {Case{std::nullopt, 0x82, 0xFF}, Case{0x0B, 0x81, 0x0B}}) {
    tag.write(sim::Bank::User, 0, before, {});
    tag.stopNextWriteAfter(2, c.tagError);
    unsigned char error = 0, status = 0, written = 0;
    std::array<unsigned char, 64> newId{};
    EXPECT_EQ(UhfBlockWriteDataByEPC(sim.handle(), kNoPassword, 3, zero, 4, id.data(), data.data(),
                                     &error, &status, &written, newId.data(), crc()),
              0);
    EXPECT_EQ(status, c.writeStatus);
    EXPECT_EQ(error, c.errorCode);
    EXPECT_EQ(written, 2);
    // The first two words written, the last two as they were.
    Bytes expected = before;
    std::copy(data.begin(), data.begin() + 4, expected.begin());
    EXPECT_EQ(bankWords(tag, sim::Bank::User, 0, 4), expected);
  }

  // Single-tag form of the same stop: the identity of the tag comes back with the count.
  tag.stopNextWriteAfter(3);
  unsigned char error = 0, status = 0, written = 0, idLen = 0xEE;
  std::array<unsigned char, 64> answered{};
  EXPECT_EQ(UhfBlockWriteDataToSingleTag(sim.handle(), kNoPassword, 3, zero, 4, data.data(),
                                         answered.data(), &idLen, &status, &error, &written, crc()),
            0);
  EXPECT_EQ(status, 0x82);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 14), id);

  // A long block write (two-byte length form) completes.
  Bytes longData(2 * 30, 0x5A);
  ASSERT_EQ(UhfBlockWriteDataToSingleTag(sim.handle(), kNoPassword, 3, zero, 30, longData.data(),
                                         answered.data(), &idLen, &status, &error, &written, crc()),
            1);
  EXPECT_EQ(status, 0x00);
  EXPECT_EQ(bankWords(tag, sim::Bank::User, 0, 30), longData);
}

TEST_P(TagAccess, EpcRewriteHandsBackTheIdentityTheInventoryThenShows) {
  SimReader sim("sim:tags=3");
  const Bytes old = identityOf(sim.reader().field().at(2).tag);
  const unsigned char newEpc[12] = {0xE2, 0x00, 0x12, 0x34, 0x56, 0x78,
                                    0x9A, 0xBC, 0xDE, 0xF0, 0xAA, 0x55};
  unsigned char error = 0, status = 0, written = 0;
  std::array<unsigned char, 64> newId{};
  ASSERT_EQ(UhfBlockWriteEPCByEPC(sim.handle(), kNoPassword, 6, old.data(), newEpc, &error, &status,
                                  &written, newId.data(), crc()),
            1);
  Bytes expected = {0x30, 0x00};
  expected.insert(expected.end(), newEpc, newEpc + 12);
  EXPECT_EQ(Bytes(newId.begin(), newId.begin() + 14), expected);
  const auto seen = inventory(sim.handle());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], expected);
  // The new identity addresses the tag from now on.
  const unsigned char zero[1] = {0x00};
  std::array<unsigned char, 2> tid{};
  EXPECT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 2, zero, 1, newId.data(), tid.data(),
                             &error, crc()),
            1);
  EXPECT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 2, zero, 1, old.data(), tid.data(), &error,
                             crc()),
            0);

  // A shorter EPC through the single-tag form (the first tag): the PC follows its length.
  const unsigned char shortEpc[4] = {0x01, 0x02, 0x03, 0x04};
  std::array<unsigned char, 64> answered{};
  unsigned char answeredLen = 0;
  ASSERT_EQ(UhfBlockWriteEPCToSingleTag(sim.handle(), kNoPassword, 2, shortEpc, answered.data(),
                                        &answeredLen, &status, &error, &written, crc()),
            1);
  EXPECT_EQ(identityOf(sim.reader().field().at(0).tag), Bytes({0x10, 0x00, 1, 2, 3, 4}));
}

TEST_P(TagAccess, LockedMemoryRefusesWritesWithoutThePassword) {
  SimReader sim("sim:tags=1");
  const Bytes id = identityOf(sim.reader().field().at(0).tag);
  unsigned char error = 0;
  // Give the tag an access password (Reserved words 2 and 3), then lock its User memory.
  const unsigned char two[1] = {0x02};
  ASSERT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 0, two, 2, id.data(), kAccessPassword,
                              &error, crc()),
            1);
  unsigned char payload[3];
  LockGenCode(0, 0, 0, 0, UHF_LOCK_LOCK, payload);
  ASSERT_EQ(UhfLockMemByEPC(sim.handle(), kAccessPassword, payload, id.data(), &error, crc()), 1);
  EXPECT_TRUE(sim.reader().field().at(0).tag.lockState(sim::LockField::User).locked);

  const unsigned char zero[1] = {0x00};
  const unsigned char word[2] = {0xBE, 0xEF};
  EXPECT_EQ(
      UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, zero, 1, id.data(), word, &error, crc()), 0);
  EXPECT_EQ(error, 0x04);
  EXPECT_EQ(
      UhfWriteDataByEPC(sim.handle(), kAccessPassword, 3, zero, 1, id.data(), word, &error, crc()),
      1);
  // The TID comes permalocked from the factory.
  EXPECT_EQ(
      UhfWriteDataByEPC(sim.handle(), kAccessPassword, 2, zero, 1, id.data(), word, &error, crc()),
      0);
  EXPECT_EQ(error, 0x04);

  // A wrong access password: the tag falls silent, no tag error.
  const unsigned char wrong[4] = {9, 9, 9, 9};
  std::array<unsigned char, 64> answered{};
  EXPECT_EQ(UhfLockMemFromSingleTag(sim.handle(), wrong, payload, answered.data(), &error, crc()),
            0);
  EXPECT_EQ(error, 0xFF);
}

TEST_P(TagAccess, EraseZeroesWords) {
  SimReader sim("sim:tags=2");
  const Bytes id = identityOf(sim.reader().field().at(1).tag);
  const unsigned char pointer[1] = {0x04};
  unsigned char error = 0;
  ASSERT_EQ(UhfEraseDataByEPC(sim.handle(), kNoPassword, 3, pointer, 3, id.data(), &error, crc()),
            1);
  EXPECT_EQ(bankWords(sim.reader().field().at(1).tag, sim::Bank::User, 4, 3), Bytes(6, 0x00));
  std::array<unsigned char, 64> answered{};
  ASSERT_EQ(UhfEraseDataFromSingleTag(sim.handle(), kNoPassword, 3, pointer, 1, answered.data(),
                                      &error, crc()),
            1);
  EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 14),
            identityOf(sim.reader().field().at(0).tag));
  EXPECT_EQ(UhfEraseDataByEPC(sim.handle(), kNoPassword, 3, pointer, 40, id.data(), &error, crc()),
            0);
  EXPECT_EQ(error, 0x03);
}

TEST_P(TagAccess, KillRemovesTheTagForGood) {
  SimReader sim("sim:tags=3");
  const Bytes victim = identityOf(sim.reader().field().at(1).tag);
  const unsigned char killPassword[4] = {0xCA, 0xFE, 0xF0, 0x0D};
  unsigned char error = 0;
  // A tag whose kill password is 0 cannot be killed.
  EXPECT_EQ(UhfKillTagByEPC(sim.handle(), kNoPassword, victim.data(), &error, crc()), 0);
  EXPECT_EQ(error, 0x00);
  const unsigned char zero[1] = {0x00};
  ASSERT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 0, zero, 2, victim.data(), killPassword,
                              &error, crc()),
            1);
  ASSERT_EQ(UhfKillTagByEPC(sim.handle(), killPassword, victim.data(), &error, crc()), 1);
  const auto seen = inventory(sim.handle());
  EXPECT_EQ(seen.size(), 2u);
  for (const auto& id : seen)
    EXPECT_NE(id, victim);
  EXPECT_EQ(UhfKillTagByEPC(sim.handle(), killPassword, victim.data(), &error, crc()), 0);
  EXPECT_EQ(error, 0xFF) << "no such tag any more";
}

}  // namespace
}  // namespace uhf

namespace uhf {
namespace {

TEST(TagAccessPower, TooLittleWritePowerFailsWritesWithTheTagsCode) {
  test::SimReader sim("sim:tags=1");
  const Bytes id = identityOf(sim.reader().field().at(0).tag);
  const unsigned char zero[1] = {0x00};
  const unsigned char word[2] = {0x12, 0x34};
  unsigned char error = 0;
  ASSERT_EQ(UhfSetPower(sim.handle(), 26, 5, 0), 1);
  EXPECT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, zero, 1, id.data(), word, &error, 0),
            0);
  EXPECT_EQ(error, 0x0B);
  std::array<unsigned char, 2> back{};
  EXPECT_EQ(
      UhfReadDataByEPC(sim.handle(), kNoPassword, 3, zero, 1, id.data(), back.data(), &error, 0), 1)
      << "reads need less power";
  ASSERT_EQ(UhfSetPower(sim.handle(), 26, 26, 0), 1);
  EXPECT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, zero, 1, id.data(), word, &error, 0),
            1);
}

}  // namespace
}  // namespace uhf
