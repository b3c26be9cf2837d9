// A tag's PC word followed by its EPC words. Its length comes from the first byte alone:
// the five high bits of the PC count the EPC words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uhf {

// Every TagIdentity the library hands back fits this; callers size their buffers for it.
inline constexpr size_t kTagIdentityCapacity = 64;

constexpr size_t tagIdentityLength(uint8_t firstByte) {
  return (size_t(firstByte >> 3) + 1) * 2;
}

}  // namespace uhf
