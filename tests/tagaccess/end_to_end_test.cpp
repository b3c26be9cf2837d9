// Tag access against the virtual reader, as an application would use it: find a tag, then
// read, write and rewrite it, addressing it by the identity the library hands back.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/sim_fixture.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

const unsigned char kNoPassword[4] = {0, 0, 0, 0};
const unsigned char kPointer0[1] = {0x00};
const unsigned char kPointer2[1] = {0x02};

Bytes singleTag(DeviceHandle handle) {
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  if (UhfInventorySingleTag(handle, &length, identity.data(), 1) != 1) return {};
  return Bytes(identity.begin(), identity.begin() + length);
}

TEST(TagAccessEndToEnd, WriteThenReadUserMemoryInBothForms) {
  for (int crc : {0, 1}) {
    SimReader sim("sim:tags=1");
    const Bytes identity = singleTag(sim.handle());
    ASSERT_EQ(identity.size(), 14u);
    const unsigned char words[4] = {0xCA, 0xFE, 0x55, 0xAA};
    unsigned char errorCode = 0;
    ASSERT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, kPointer0, 2, identity.data(), words,
                                &errorCode, crc),
              1)
        << "crc " << crc;
    unsigned char data[4] = {};
    ASSERT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 3, kPointer0, 2, identity.data(), data,
                               &errorCode, crc),
              1);
    EXPECT_EQ(Bytes(data, data + 4), Bytes(words, words + 4));
    std::array<unsigned char, 64> answered{};
    unsigned char answeredLength = 0;
    ASSERT_EQ(UhfReadDataFromSingleTag(sim.handle(), kNoPassword, 3, kPointer0, 2, data,
                                       answered.data(), &answeredLength, &errorCode, crc),
              1);
    EXPECT_EQ(Bytes(answered.begin(), answered.begin() + answeredLength), identity);
    EXPECT_EQ(errorCode, 0xFF);
  }
}

TEST(TagAccessEndToEnd, EpcRewriteHandsBackTheIdentityTheTagAnswersTo) {
  SimReader sim("sim:tags=1");
  const Bytes old = singleTag(sim.handle());
  ASSERT_EQ(old.size(), 14u);
  const unsigned char newEpc[8] = {0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04};
  unsigned char errorCode = 0, writeStatus = 0, wordsWritten = 0;
  unsigned char newIdentity[64] = {};
  ASSERT_EQ(UhfBlockWriteEPCByEPC(sim.handle(), kNoPassword, 4, old.data(), newEpc, &errorCode,
                                  &writeStatus, &wordsWritten, newIdentity, 1),
            1);
  EXPECT_EQ(writeStatus, 0x00);
  EXPECT_EQ(Bytes(newIdentity, newIdentity + 10),
            (Bytes{0x20, 0x00, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(singleTag(sim.handle()), Bytes(newIdentity, newIdentity + 10));

  // The new identity addresses the tag; the old one no longer does.
  unsigned char data[2] = {};
  EXPECT_EQ(UhfReadDataByEPC(sim.handle(), kNoPassword, 1, kPointer2, 1, newIdentity, data,
                             &errorCode, 1),
            1);
  EXPECT_EQ(Bytes(data, data + 2), (Bytes{0x11, 0x22}));
  EXPECT_EQ(
      UhfReadDataByEPC(sim.handle(), kNoPassword, 1, kPointer2, 1, old.data(), data, &errorCode, 1),
      0);
}

TEST(TagAccessEndToEnd, ReadToTheEndOfTheBank) {
  SimReader sim("sim:tags=1");
  const Bytes identity = singleTag(sim.handle());
  ASSERT_FALSE(identity.empty());
  unsigned char dataLen[2] = {};
  std::vector<unsigned char> data(2048);
  unsigned char errorCode = 0;
  ASSERT_EQ(UhfReadMaxDataByEPC(sim.handle(), kNoPassword, 1, kPointer2, identity.data(), dataLen,
                                data.data(), &errorCode, 0),
            1);
  // From EPC word 2 to the end of the EPC: the EPC itself.
  ASSERT_EQ(dataLen[0] * 256 + dataLen[1], 12);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 12), Bytes(identity.begin() + 2, identity.end()));
}

TEST(TagAccessEndToEnd, LockedUserMemoryNeedsTheAccessPassword) {
  SimReader sim("sim:tags=1");
  const Bytes identity = singleTag(sim.handle());
  ASSERT_FALSE(identity.empty());
  const unsigned char password[4] = {0x12, 0x34, 0x56, 0x78};
  unsigned char errorCode = 0;
  ASSERT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 0, kPointer2, 2, identity.data(), password,
                              &errorCode, 0),
            1);
  unsigned char payload[3];
  LockGenCode(0, 0, 0, 0, UHF_LOCK_LOCK, payload);
  ASSERT_EQ(UhfLockMemByEPC(sim.handle(), password, payload, identity.data(), &errorCode, 0), 1);

  const unsigned char word[2] = {0x0B, 0xAD};
  EXPECT_EQ(UhfWriteDataByEPC(sim.handle(), kNoPassword, 3, kPointer0, 1, identity.data(), word,
                              &errorCode, 0),
            0);
  EXPECT_EQ(errorCode, 0x04) << "memory locked";
  EXPECT_EQ(UhfWriteDataByEPC(sim.handle(), password, 3, kPointer0, 1, identity.data(), word,
                              &errorCode, 0),
            1);
  EXPECT_EQ(errorCode, 0xFF);
}

}  // namespace
}  // namespace uhf
