// The tags in front of the virtual reader: the seeded default field, lookups, the single-tag
// choice, Select-like restriction and kill.
#include "sim/tag_field.h"

#include <gtest/gtest.h>

#include <set>

#include "support/frames.h"

namespace uhf::sim {
namespace {

using test::Bytes;
using test::hex;

Bytes bytesOf(std::span<const uint8_t> view) {
  return Bytes(view.begin(), view.end());
}

const Password kNoPassword{};

Selection selectionOf(Bank bank, uint32_t bitPointer, uint16_t bitCount, const Bytes& mask) {
  Selection selection{bank, bitPointer, bitCount, {}};
  std::copy(mask.begin(), mask.end(), selection.mask.begin());
  return selection;
}

Gen2Tag tagWithEpc(const char* epc) {
  return Gen2Tag(hex(epc), hex("E2 00 34 12"), {});
}

TEST(TagField, DefaultFieldIsRealisticAndReproducible) {
  const TagField field = TagField::makeDefault(7, 200, 3);
  ASSERT_EQ(field.size(), 200u);
  std::set<Bytes> identities;
  const std::set<Bytes> chips{hex("E2 80 11 60"), hex("E2 80 68 94"), hex("E2 00 34 12")};
  for (size_t i = 0; i < field.size(); ++i) {
    SCOPED_TRACE(i);
    const PlacedTag& placed = field.at(i);
    EXPECT_EQ(placed.antenna, 1 + i % 3);
    const Bytes identity = bytesOf(placed.tag.identity());
    ASSERT_EQ(identity.size(), 14u);
    EXPECT_EQ(identity[0], 0x30);  // PC: 6 EPC words
    EXPECT_EQ(identity[1], 0x00);
    EXPECT_EQ(identity[2], 0x30);           // SGTIN-96 header
    EXPECT_EQ(identity[3] >> 2, 0b001101);  // filter 1, partition 5
    identities.insert(identity);
    const Bytes tid = bytesOf(placed.tag.bank(Bank::Tid));
    EXPECT_EQ(tid.size(), 12u);
    EXPECT_TRUE(chips.contains(Bytes(tid.begin(), tid.begin() + 4)));
    EXPECT_EQ(placed.tag.bank(Bank::User).size(), 64u);
  }
  EXPECT_EQ(identities.size(), 200u) << "every EPC distinct";

  // Same seed, same field; another seed, other EPCs.
  const TagField again = TagField::makeDefault(7, 200, 3);
  const TagField other = TagField::makeDefault(8, 200, 3);
  for (size_t i = 0; i < field.size(); ++i) {
    EXPECT_EQ(bytesOf(again.at(i).tag.identity()), bytesOf(field.at(i).tag.identity()));
    EXPECT_EQ(bytesOf(again.at(i).tag.bank(Bank::Tid)), bytesOf(field.at(i).tag.bank(Bank::Tid)));
    EXPECT_EQ(bytesOf(again.at(i).tag.bank(Bank::User)), bytesOf(field.at(i).tag.bank(Bank::User)));
    EXPECT_FALSE(identities.contains(bytesOf(other.at(i).tag.identity())));
  }

  EXPECT_EQ(TagField::makeDefault(1).size(), kDefaultTagCount);
}

TEST(TagField, DefaultTagsAreWritableExceptTheirTid) {
  TagField field = TagField::makeDefault(3);
  Gen2Tag& tag = field.at(0).tag;
  EXPECT_EQ(tag.write(Bank::Tid, 0, hex("00 00"), kNoPassword).errorCode, gen2::kMemoryLocked);
  EXPECT_TRUE(tag.write(Bank::User, 0, hex("12 34"), kNoPassword).ok());
  EXPECT_TRUE(tag.read(Bank::Tid, 0, 0, kNoPassword).outcome.ok());
}

TEST(TagField, FindByIdentityAndAntenna) {
  TagField field(2);
  field.add(tagWithEpc("11 11"), 1);
  Gen2Tag& second = field.add(tagWithEpc("22 22"), 2);
  field.add(tagWithEpc("22 22 00 01"), 1);  // a longer EPC that starts the same way

  EXPECT_EQ(field.find(hex("08 00 22 22")), &second);
  EXPECT_EQ(field.find(hex("08 00 22 22 FF FF")), &second) << "bytes past the length ignored";
  EXPECT_EQ(field.find(hex("08 00 22 22"), 1), nullptr) << "not in front of antenna 1";
  EXPECT_EQ(field.find(hex("08 00 22 23")), nullptr);
  EXPECT_EQ(field.find(hex("10 00 22 22")), nullptr) << "PC length differs";
  EXPECT_EQ(field.find(Bytes{}), nullptr);

  // After an EPC rewrite the tag answers to its new identity only.
  ASSERT_TRUE(second.write(Bank::Epc, 1, hex("08 00 33 33"), kNoPassword).ok());
  EXPECT_EQ(field.find(hex("08 00 22 22")), nullptr);
  EXPECT_EQ(field.find(hex("08 00 33 33")), &second);
}

TEST(TagField, SelectionRestrictsInventoriesAndTheSingleTag) {
  TagField field(2);
  Gen2Tag& a = field.add(tagWithEpc("AA 01"), 1);
  Gen2Tag& b = field.add(tagWithEpc("BB 01"), 2);
  Gen2Tag& c = field.add(tagWithEpc("BB 02"), 2);

  const Selection bb = selectionOf(Bank::Epc, 0x20, 8, hex("BB"));
  const Selection none = selectionOf(Bank::Epc, 0x20, 8, hex("CC"));
  EXPECT_EQ(field.count(), 3u);
  EXPECT_EQ(field.count(kAnyAntenna, &bb), 2u);
  EXPECT_EQ(field.count(1, &bb), 0u);
  EXPECT_EQ(field.count(2), 2u);
  EXPECT_EQ(field.count(kAnyAntenna, &none), 0u);

  EXPECT_EQ(field.single(), &a) << "the first tag in field order answers";
  EXPECT_EQ(field.single(2), &b);
  EXPECT_EQ(field.single(kAnyAntenna, &bb), &b);
  const Selection second = selectionOf(Bank::Epc, 0x28, 8, hex("02"));
  EXPECT_EQ(field.single(kAnyAntenna, &second), &c);
  EXPECT_EQ(field.single(kAnyAntenna, &none), nullptr);
  EXPECT_EQ(TagField().single(), nullptr);
}

TEST(TagField, KilledTagsLeaveTheField) {
  const Password killPassword{0, 0, 0, 7};
  TagField field;
  Gen2Tag& first = field.add(tagWithEpc("01 01"));
  Gen2Tag& second = field.add(tagWithEpc("02 02"));
  Gen2Tag& third = field.add(tagWithEpc("03 03"));
  first.setPasswords(killPassword, kNoPassword);
  second.setPasswords(killPassword, kNoPassword);

  EXPECT_EQ(field.kill(third, killPassword).reply, TagReply::Error) << "kill password 0";
  EXPECT_EQ(field.kill(first, Password{0, 0, 0, 8}).reply, TagReply::Silent);
  EXPECT_EQ(field.size(), 3u);
  EXPECT_TRUE(field.kill(first, killPassword).ok());
  EXPECT_EQ(field.size(), 2u);
  EXPECT_EQ(field.find(hex("08 00 01 01")), nullptr);
  EXPECT_EQ(field.single(), &second);

  // Killed directly on the tag: invisible at once, gone after removeKilled.
  ASSERT_TRUE(second.kill(killPassword).ok());
  EXPECT_EQ(field.count(), 1u);
  EXPECT_EQ(field.single(), &third);
  EXPECT_EQ(field.find(hex("08 00 02 02")), nullptr);
  field.removeKilled();
  EXPECT_EQ(field.size(), 1u);
}

}  // namespace
}  // namespace uhf::sim
