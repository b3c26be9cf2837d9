// The reader's table of tag selection filters. A filter arrives as its body (lead byte,
// record length, three parameters, EBV bit pointer, mask length in bits, mask, trail byte)
// and is kept as it arrived, so that the read-back returns the very bytes that were added.
//
// The reader's meaning of the body bytes:
//   lead byte   slot number, 0 .. kFilterSlots - 1
//   param1      memory bank the mask applies to (1 EPC, 2 TID, 3 User)
//   param2      0: a matching tag takes part; 1: a matching tag is left out
//   param3      kept and returned, not used
//   trail byte  kept and returned, not used
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/gen2_tag.h"

namespace uhf::sim {

inline constexpr size_t kFilterSlots = 8;

struct Filter {
  std::vector<uint8_t> body;  // exactly as added
  Selection selection;
  bool exclude = false;
};

class FilterTable {
 public:
  // Parses a body; nullopt when it is malformed (record length that does not match the
  // body, a slot out of range, a bank that cannot be selected on).
  static std::optional<Filter> parse(std::span<const uint8_t> body);

  void put(Filter filter);
  // False when the slot is out of range or empty.
  bool erase(size_t slot);
  const Filter* at(size_t slot) const;
  // Selects the filter in `slot` for the inventories that follow; false when it is empty.
  bool select(size_t slot);
  void deselect() { selected_.reset(); }
  std::optional<size_t> selectedSlot() const { return selected_; }
  // The filter inventories obey now, or null.
  const Filter* selected() const { return selected_ ? at(*selected_) : nullptr; }
  // Whether a tag passes the selected filter (every tag does when none is selected).
  bool admits(const Gen2Tag& tag) const;

 private:
  std::array<std::optional<Filter>, kFilterSlots> slots_;
  std::optional<size_t> selected_;
};

}  // namespace uhf::sim
