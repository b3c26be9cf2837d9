// The tags in front of the virtual reader's antennas.
//
// Antennas are numbered 1 .. antennaCount(); kAnyAntenna in a query means every antenna.
// Tags keep the order they were added in: inventories, lookups and the single-tag choice
// all follow it, so a field built from a seed behaves the same on every run. Killed tags
// leave the field (kill through TagField::kill, or call removeKilled() after Gen2Tag::kill);
// queries never return a killed tag either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/gen2_tag.h"

namespace uhf::sim {

inline constexpr uint8_t kAnyAntenna = 0;
// "A handful": the size of the default field when no tag count is given.
inline constexpr size_t kDefaultTagCount = 5;

// One tag and the antenna it stands in front of.
struct PlacedTag {
  uint8_t antenna;
  Gen2Tag tag;
};

class TagField {
 public:
  explicit TagField(uint8_t antennaCount = 1);

  // `tagCount` tags spread over the antennas in turn (tag i on antenna 1 + i % antennaCount).
  // Each has a distinct SGTIN-96 EPC (PC 30 00), a TID with the E2 class id, a real chip
  // maker's mask designer id and model number and a 48-bit serial, 32 words of User memory
  // with seeded contents after a first word of 0 (so UMI 0), passwords 0, and its TID permalocked
  // as shipped from the factory. The same seed and sizes give the same field.
  static TagField makeDefault(uint32_t seed, size_t tagCount = kDefaultTagCount,
                              uint8_t antennaCount = 1);

  uint8_t antennaCount() const { return antennaCount_; }
  // Adds a tag in front of `antenna` (1 .. antennaCount()); returns it. References stay valid
  // until the tag leaves the field.
  Gen2Tag& add(Gen2Tag tag, uint8_t antenna = 1);

  // Live tags, in field order, on every antenna.
  size_t size() const { return tags_.size(); }
  PlacedTag& at(size_t index) { return *tags_[index]; }
  const PlacedTag& at(size_t index) const { return *tags_[index]; }

  // Whether a tag takes part in an inventory on `antenna` under `selection` (null: no Select).
  static bool visible(const PlacedTag& placed, uint8_t antenna, const Selection* selection);
  // Number of tags an inventory on `antenna` under `selection` finds.
  size_t count(uint8_t antenna = kAnyAntenna, const Selection* selection = nullptr) const;

  // The tag whose TagIdentity `identity` starts with (its length from its first byte), or null.
  Gen2Tag* find(std::span<const uint8_t> identity, uint8_t antenna = kAnyAntenna);
  // The tag a single-tag command acts on: the first visible one in field order (the one that
  // answers first), or null when the field is empty.
  Gen2Tag* single(uint8_t antenna = kAnyAntenna, const Selection* selection = nullptr);

  // Kills `tag` through Gen2 rules; on success it leaves the field (`tag` is then dangling).
  TagOutcome kill(Gen2Tag& tag, const Password& killPassword);
  // Drops every tag that has been killed.
  void removeKilled();
  void clear() { tags_.clear(); }

 private:
  uint8_t antennaCount_;
  std::vector<std::unique_ptr<PlacedTag>> tags_;
};

}  // namespace uhf::sim
