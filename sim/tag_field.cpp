#include "sim/tag_field.h"

#include <algorithm>
#include <array>

namespace uhf::sim {

namespace {

// splitmix64: tiny, and the same numbers on every platform and standard library.
class SeededNumbers {
 public:
  explicit SeededNumbers(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return next() % bound; }

 private:
  uint64_t state_;
};

// Appends `width` bits of `value`, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::span<uint8_t> out) : out_(out) {}
  void put(uint64_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit, ++position_) {
      if (value >> bit & 1) out_[position_ / 8] |= uint8_t(0x80 >> position_ % 8);
    }
  }

 private:
  std::span<uint8_t> out_;
  size_t position_ = 0;
};

// SGTIN-96 with partition 5: a 7-digit GS1 company prefix in 24 bits, a 6-digit item
// reference in 20 bits, a 38-bit serial.
constexpr uint8_t kSgtin96Header = 0x30;
constexpr int kSgtinFilterPos = 1;  // point-of-sale item
constexpr int kSgtinPartition = 5;
constexpr uint64_t kSerialBound = uint64_t(1) << 38;

std::array<uint8_t, 12> sgtin96(uint64_t companyPrefix, uint64_t itemReference, uint64_t serial) {
  std::array<uint8_t, 12> epc{};
  BitWriter bits(epc);
  bits.put(kSgtin96Header, 8);
  bits.put(kSgtinFilterPos, 3);
  bits.put(kSgtinPartition, 3);
  bits.put(companyPrefix, 24);
  bits.put(itemReference, 20);
  bits.put(serial, 38);
  return epc;
}

// Chips whose TID the default tags carry: mask designer id (9 bits), model number (12 bits).
struct Chip {
  bool extendedTid;
  uint16_t maskDesigner;
  uint16_t model;
};
constexpr std::array<Chip, 3> kChips{{
    {true, 0x001, 0x160},   // Impinj Monza R6: E2 80 11 60
    {true, 0x006, 0x894},   // NXP UCODE 8:     E2 80 68 94
    {false, 0x003, 0x412},  // Alien Higgs-3:   E2 00 34 12
}};
constexpr uint8_t kTidClassE2 = 0xE2;
constexpr uint16_t kXtidSerialHeader = 0x2000;  // XTID header: a 48-bit serial follows
constexpr size_t kTidBytes = 12;

std::array<uint8_t, kTidBytes> tidOf(const Chip& chip, SeededNumbers& numbers) {
  std::array<uint8_t, kTidBytes> tid{};
  BitWriter bits(tid);
  bits.put(kTidClassE2, 8);
  bits.put(chip.extendedTid, 1);
  bits.put(0, 2);  // no security or file support
  bits.put(chip.maskDesigner, 9);
  bits.put(chip.model, 12);
  if (chip.extendedTid) {
    bits.put(kXtidSerialHeader, 16);
    bits.put(numbers.next(), 48);
  } else {
    bits.put(numbers.next(), 64);
  }
  return tid;
}

}  // namespace

TagField::TagField(uint8_t antennaCount) : antennaCount_(std::max<uint8_t>(antennaCount, 1)) {}

TagField TagField::makeDefault(uint32_t seed, size_t tagCount, uint8_t antennaCount) {
  TagField field(antennaCount);
  SeededNumbers numbers(seed);
  const uint64_t companyPrefix = 1000000 + numbers.below(9000000);
  const std::array<uint64_t, 3> items{numbers.below(1000000), numbers.below(1000000),
                                      numbers.below(1000000)};
  // Consecutive serials from a seeded start keep every EPC distinct.
  const uint64_t firstSerial = numbers.below(kSerialBound - tagCount);
  for (size_t i = 0; i < tagCount; ++i) {
    const auto epc = sgtin96(companyPrefix, items[numbers.below(items.size())], firstSerial + i);
    const auto tid = tidOf(kChips[numbers.below(kChips.size())], numbers);
    std::array<uint8_t, kUserWords * 2> user{};
    for (uint8_t& b : user)
      b = uint8_t(numbers.next());
    // No DSFID in the first word, so the tag computes UMI 0 and backscatters PC 30 00.
    user[0] = user[1] = 0;
    Gen2Tag tag(epc, tid, user);
    tag.setLock(LockField::Tid, {.locked = true, .permalocked = true});
    field.add(std::move(tag), uint8_t(1 + i % field.antennaCount()));
  }
  return field;
}

Gen2Tag& TagField::add(Gen2Tag tag, uint8_t antenna) {
  tags_.push_back(std::make_unique<PlacedTag>(PlacedTag{antenna, std::move(tag)}));
  return tags_.back()->tag;
}

bool TagField::visible(const PlacedTag& placed, uint8_t antenna, const Selection* selection) {
  return !placed.tag.killed() && (antenna == kAnyAntenna || placed.antenna == antenna) &&
         (selection == nullptr || placed.tag.matches(*selection));
}

size_t TagField::count(uint8_t antenna, const Selection* selection) const {
  return size_t(std::count_if(tags_.begin(), tags_.end(), [&](const auto& placed) {
    return visible(*placed, antenna, selection);
  }));
}

Gen2Tag* TagField::find(std::span<const uint8_t> identity, uint8_t antenna) {
  for (auto& placed : tags_) {
    if (visible(*placed, antenna, nullptr) && placed->tag.hasIdentity(identity)) {
      return &placed->tag;
    }
  }
  return nullptr;
}

Gen2Tag* TagField::single(uint8_t antenna, const Selection* selection) {
  for (auto& placed : tags_) {
    if (visible(*placed, antenna, selection)) return &placed->tag;
  }
  return nullptr;
}

TagOutcome TagField::kill(Gen2Tag& tag, const Password& killPassword) {
  const TagOutcome outcome = tag.kill(killPassword);
  if (outcome.ok()) removeKilled();
  return outcome;
}

void TagField::removeKilled() {
  std::erase_if(tags_, [](const auto& placed) { return placed->tag.killed(); });
}

}  // namespace uhf::sim
