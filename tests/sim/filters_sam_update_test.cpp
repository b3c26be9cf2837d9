// Filters, the SAM with its SRs, and the firmware update, end to end on the virtual reader.
#include <array>
#include <cstring>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using test::SimReader;
using Bytes = std::vector<uint8_t>;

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

Bytes identityOf(const sim::Gen2Tag& tag) {
  return Bytes(tag.identity().begin(), tag.identity().end());
}

// A 41-byte filter record: slot, body length, bank, action, 0, EBV pointer, mask, trail.
std::array<unsigned char, 41> filterRecord(uint8_t slot, uint8_t bank, uint8_t action,
                                           uint8_t bitPointer, const Bytes& mask, uint8_t bits) {
  std::array<unsigned char, 41> record{};
  record[0] = slot;
  record[1] = uint8_t(8 + (bits + 7) / 8);
  record[2] = bank;
  record[3] = action;
  record[5] = bitPointer;
  record[7] = bits;
  std::copy(mask.begin(), mask.end(), record.begin() + 8);
  record[40] = 0x5A;
  return record;
}

TEST(Filters, AddedFiltersReadBackAndASelectedOneNarrowsTheInventory) {
  SimReader sim("sim:tags=4");
  const Bytes target = identityOf(sim.reader().field().at(2).tag);
  const Bytes epc(target.begin() + 2, target.end());
  // EPC bank from bit 0x20 (after StoredCRC and PC): the whole 96-bit EPC of one tag.
  const auto only = filterRecord(2, 1, 0, 0x20, epc, 96);
  const auto allBut = filterRecord(5, 1, 1, 0x20, epc, 96);
  unsigned char status = 0xEE;
  ASSERT_EQ(UhfAddFilter(sim.handle(), only.data(), &status, 0), 1);
  ASSERT_EQ(UhfAddFilter(sim.handle(), allBut.data(), &status, 1), 1);

  // Every filter from slot 0 on, in slot order; 0x01 while more follow, 0x00 on the last.
  ASSERT_EQ(UhfStartGetFilterByIndex(sim.handle(), 0, 1, &status, 1), 1);
  std::vector<std::pair<uint8_t, std::array<unsigned char, 41>>> back;
  std::array<unsigned char, 41> record{};
  while (UhfReadFilterByIndex(sim.handle(), &status, record.data()) == 1) {
    back.emplace_back(status, record);
    record.fill(0);
  }
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].first, 0x01);
  EXPECT_EQ(back[0].second, only);
  EXPECT_EQ(back[1].first, 0x00);
  EXPECT_EQ(back[1].second, allBut);

  ASSERT_EQ(UhfSelectFilterByIndex(sim.handle(), 2, 1, &status, 0), 1);
  EXPECT_EQ(inventory(sim.handle()), std::vector<Bytes>{target});
  ASSERT_EQ(UhfSelectFilterByIndex(sim.handle(), 5, 1, &status, 0), 1);
  const auto rest = inventory(sim.handle());
  EXPECT_EQ(rest.size(), 3u);
  for (const auto& id : rest)
    EXPECT_NE(id, target);
  ASSERT_EQ(UhfSelectFilterByIndex(sim.handle(), 0, 0, &status, 0), 1);
  EXPECT_EQ(inventory(sim.handle()).size(), 4u);

  // Deleted, it is gone: its slot reads back nothing and cannot be selected.
  ASSERT_EQ(UhfDeleteFilterByIndex(sim.handle(), 2, &status, 0), 1);
  EXPECT_EQ(UhfStartGetFilterByIndex(sim.handle(), 2, 0, &status, 0), 0);
  EXPECT_EQ(status, 0x86);
  EXPECT_EQ(UhfSelectFilterByIndex(sim.handle(), 2, 1, &status, 0), 0);
  EXPECT_EQ(status, 0x86);
  EXPECT_EQ(UhfDeleteFilterByIndex(sim.handle(), 2, &status, 0), 0);

  // A record whose length byte does not match its body is refused.
  auto bad = only;
  bad[1] = 7;
  EXPECT_EQ(UhfAddFilter(sim.handle(), bad.data(), &status, 0), 0);
  EXPECT_EQ(status, 0x80);
}

TEST(Sam, ApdusReachTheSamAndItsAnswersComeBack) {
  for (int crc : {0, 1}) {
    SimReader sim;
    unsigned char response[256], sw1 = 0, sw2 = 0, status = 0xEE;
    int responseLength = -1;
    const Bytes readBeforeSelect = {0x00, 0xB0, 0x00, 0x00, 0x04};
    EXPECT_EQ(UhfSetSAM(sim.handle(), readBeforeSelect.data(), 5, response, &responseLength, &sw1,
                        &sw2, &status, crc),
              0);
    EXPECT_EQ(status, 0x81) << "the SAM refused: its status words still come back";
    EXPECT_EQ(Bytes({sw1, sw2}), Bytes({0x69, 0x86}));

    Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x07};
    select.insert(select.end(), sim::kSamAid.begin(), sim::kSamAid.end());
    ASSERT_EQ(UhfSetSAM(sim.handle(), select.data(), int(select.size()), response, &responseLength,
                        &sw1, &sw2, &status, crc),
              1);
    EXPECT_EQ(Bytes({sw1, sw2, status}), Bytes({0x90, 0x00, 0x00}));

    const Bytes read = {0x00, 0xB0, 0x00, 0x10, 0x20};
    ASSERT_EQ(UhfSetSAM(sim.handle(), read.data(), 5, response, &responseLength, &sw1, &sw2,
                        &status, crc),
              1);
    EXPECT_EQ(responseLength, 0x20);
    const auto& file = sim.reader().sam().file();
    EXPECT_EQ(Bytes(response, response + 0x20), Bytes(file.begin() + 0x10, file.begin() + 0x30));

    const Bytes unknown = {0x00, 0x12, 0x00, 0x00};
    EXPECT_EQ(UhfSetSAM(sim.handle(), unknown.data(), 4, response, &responseLength, &sw1, &sw2,
                        &status, crc),
              0);
    EXPECT_EQ(Bytes({sw1, sw2, status}), Bytes({0x6D, 0x00, 0x81}));
  }
}

TEST(Sam, SrStoresAnswersThatThenGoIntoTags) {
  SimReader sim("sim:tags=2");
  unsigned char sw1 = 0, sw2 = 0, status = 0;
  Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x07};
  select.insert(select.end(), sim::kSamAid.begin(), sim::kSamAid.end());
  ASSERT_EQ(
      UhfGetInfoSAMtoSRA(sim.handle(), select.data(), int(select.size()), &sw1, &sw2, &status, 0),
      1);
  const Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x50};  // 80 bytes of the SAM's file
  ASSERT_EQ(UhfGetInfoSAMtoSRA(sim.handle(), read.data(), 5, &sw1, &sw2, &status, 1), 1);
  EXPECT_EQ(Bytes({sw1, sw2}), Bytes({0x90, 0x00}));
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  ASSERT_EQ(UhfGetInfoSAMtoSRB(sim.handle(), challenge.data(), 5, &sw1, &sw2, &status, 0), 1);

  std::array<unsigned char, 80> srA{}, srB{};
  ASSERT_EQ(UhfGetSR(sim.handle(), 0, srA.data(), &status, 0), 1);
  ASSERT_EQ(UhfGetSR(sim.handle(), 1, srB.data(), &status, 1), 1);
  const auto& file = sim.reader().sam().file();
  EXPECT_EQ(Bytes(srA.begin(), srA.end()), Bytes(file.begin(), file.begin() + 80));
  EXPECT_EQ(Bytes(srB.begin() + 8, srB.end()), Bytes(72, 0x00)) << "8 random bytes, then zeros";
  EXPECT_EQ(UhfGetSR(sim.handle(), 2, srA.data(), &status, 0), 0);
  EXPECT_EQ(status, 0x80);

  // SR A words 2..5 into the second tag's User memory from word 1, by EPC.
  sim::Gen2Tag& tag = sim.reader().field().at(1).tag;
  const Bytes id = identityOf(tag);
  const unsigned char password[4] = {0, 0, 0, 0};
  const unsigned char one[1] = {0x01};
  unsigned char error = 0, writeStatus = 0xEE, written = 0xEE;
  ASSERT_EQ(UhfWriteSRtoTagByEPC(sim.handle(), password, 3, one, 4, id.data(), 0, 2, 0, &error,
                                 &writeStatus, &written, 0),
            1);
  EXPECT_EQ(Bytes({error, writeStatus, written}), Bytes({0xFF, 0x00, 0x00}));
  const auto user = tag.bank(sim::Bank::User);
  EXPECT_EQ(Bytes(user.begin() + 2, user.begin() + 10), Bytes(srA.begin() + 4, srA.begin() + 12));

  // Single-tag form, stopped part way by the tag: the words written and the tag's identity.
  sim::Gen2Tag& first = sim.reader().field().at(0).tag;
  first.stopNextWriteAfter(1);
  std::array<unsigned char, 64> answered{};
  unsigned char answeredLen = 0;
  EXPECT_EQ(UhfWriteSRtoTagSingle(sim.handle(), password, 3, one, 3, 1, 0, 0, answered.data(),
                                  &answeredLen, &error, &writeStatus, &written, 1),
            0);
  EXPECT_EQ(Bytes({error, writeStatus, written}), Bytes({0xFF, 0x82, 0x01}));
  EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 14), identityOf(first));
  const auto firstUser = first.bank(sim::Bank::User);
  EXPECT_EQ(Bytes(firstUser.begin() + 2, firstUser.begin() + 4),
            Bytes(srB.begin(), srB.begin() + 2));

  // An SR range past its 80 bytes is refused.
  EXPECT_EQ(UhfWriteSRtoTagByEPC(sim.handle(), password, 3, one, 4, id.data(), 0, 38, 0, &error,
                                 &writeStatus, &written, 0),
            0);
  EXPECT_EQ(writeStatus, 0x80);
}

// One update session on its own virtual reader, opened as UhfUpdateInit opens it.
struct UpdateSession {
  explicit UpdateSession(int crc) : crc(crc) {
    EXPECT_EQ(UhfUpdateInit(&handle, "sim", &status, &initValue, 0x06 | crc), 1);
    EXPECT_EQ(status, 0x00);
    std::memcpy(rn32, &initValue, 4);
  }
  ~UpdateSession() { UhfClosePort(&handle); }
  sim::FirmwareUpdate& firmware() {
    return dynamic_cast<sim::SimBridge*>(bridgeOf(handle))->reader().firmware();
  }

  int crc;
  DeviceHandle handle = nullptr;
  unsigned char status = 0xEE;
  uint32_t initValue = 0;
  unsigned char rn32[4] = {};
};

const unsigned char kSize300[4] = {0x00, 0x00, 0x01, 0x2C};

TEST(FirmwareUpdate, AFullUpdateStepByStep) {
  Bytes image(300);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = uint8_t(i * 13);
  for (int crc : {0, 1}) {
    UpdateSession update(crc);
    ASSERT_EQ(UhfUpdateSendRN32(update.handle, update.rn32, &update.status, crc), 1);
    ASSERT_EQ(UhfUpdateSendSize(update.handle, &update.status, kSize300, crc), 1);
    // 200 bytes take the long length form.
    ASSERT_EQ(UhfUpdateSendData(update.handle, &update.status, 0, 0, 200, image.data(), crc), 1);
    EXPECT_EQ(UhfUpdateSendData(update.handle, &update.status, 0, 5, 100, image.data() + 200, crc),
              0);
    EXPECT_EQ(update.status, 0x8C) << "block numbers count on from 0";
    ASSERT_EQ(UhfUpdateSendData(update.handle, &update.status, 0, 1, 100, image.data() + 200, crc),
              1);
    ASSERT_EQ(UhfUpdateCommit(update.handle, &update.status, crc), 1);
    EXPECT_EQ(update.status, 0x00);
    EXPECT_EQ(update.firmware().installed(), image);
    EXPECT_EQ(update.firmware().commits(), 1u);
  }
}

TEST(FirmwareUpdate, TheReaderRefusesWrongValuesAndStepsOutOfOrder) {
  {
    // The challenge must come back as it came; a wrong one costs it.
    UpdateSession update(0);
    unsigned char wrong[4] = {uint8_t(update.rn32[0] ^ 1), update.rn32[1], update.rn32[2],
                              update.rn32[3]};
    EXPECT_EQ(UhfUpdateSendRN32(update.handle, wrong, &update.status, 0), 0);
    EXPECT_EQ(update.status, 0x8A);
    EXPECT_EQ(UhfUpdateSendSize(update.handle, &update.status, kSize300, 0), 0);
    EXPECT_EQ(update.status, 0x88);
    EXPECT_EQ(UhfUpdateSendRN32(update.handle, update.rn32, &update.status, 0), 0);
    EXPECT_EQ(update.status, 0x88);
  }
  {
    // A commit short of the announced size fails the check and installs nothing.
    UpdateSession update(1);
    const Bytes image(299, 0x42);
    ASSERT_EQ(UhfUpdateSendRN32(update.handle, update.rn32, &update.status, 1), 1);
    ASSERT_EQ(UhfUpdateSendSize(update.handle, &update.status, kSize300, 1), 1);
    ASSERT_EQ(UhfUpdateSendData(update.handle, &update.status, 0, 0, 299, image.data(), 1), 1);
    EXPECT_EQ(UhfUpdateCommit(update.handle, &update.status, 1), 0);
    EXPECT_EQ(update.status, 0x8A);
    EXPECT_EQ(update.firmware().commits(), 0u);
  }
}

}  // namespace
}  // namespace uhf
