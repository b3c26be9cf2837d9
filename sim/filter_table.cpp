#include "sim/filter_table.h"

#include <algorithm>

#include "sim/params.h"

namespace uhf::sim {

std::optional<Filter> FilterTable::parse(std::span<const uint8_t> body) {
  Params p(body);
  const uint8_t slot = p.byte();
  const uint8_t recordLength = p.byte();
  const uint8_t bank = p.byte();
  const uint8_t action = p.byte();
  p.byte();  // param3
  const uint32_t bitPointer = p.ebv();
  const uint8_t maskBits = p.byte();
  const auto mask = p.bytes((size_t(maskBits) + 7) / 8);
  p.byte();  // trail byte
  if (!p.complete() || recordLength != body.size() || slot >= kFilterSlots) return std::nullopt;
  if (bank < uint8_t(Bank::Epc) || bank > uint8_t(Bank::User) || action > 1) return std::nullopt;

  Filter filter;
  filter.body.assign(body.begin(), body.end());
  filter.selection.bank = Bank(bank);
  filter.selection.bitPointer = bitPointer;
  filter.selection.bitCount = maskBits;
  std::copy(mask.begin(), mask.end(), filter.selection.mask.begin());
  filter.exclude = action == 1;
  return filter;
}

void FilterTable::put(Filter filter) {
  const size_t slot = filter.body[0];
  slots_[slot] = std::move(filter);
}

bool FilterTable::erase(size_t slot) {
  if (slot >= kFilterSlots || !slots_[slot]) return false;
  slots_[slot].reset();
  if (selected_ == slot) selected_.reset();
  return true;
}

const Filter* FilterTable::at(size_t slot) const {
  return slot < kFilterSlots && slots_[slot] ? &*slots_[slot] : nullptr;
}

bool FilterTable::select(size_t slot) {
  if (at(slot) == nullptr) return false;
  selected_ = slot;
  return true;
}

bool FilterTable::admits(const Gen2Tag& tag) const {
  const Filter* filter = selected();
  if (filter == nullptr) return true;
  return tag.matches(filter->selection) != filter->exclude;
}

}  // namespace uhf::sim
