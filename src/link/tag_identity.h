// A tag's PC word followed by its EPC words. Its length comes from the first byte alone:
// the five high bits of the PC count the EPC words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/reply.h"

namespace uhf {

// Every TagIdentity the library hands back fits this; callers size their buffers for it.
inline constexpr size_t kTagIdentityCapacity = 64;

constexpr size_t tagIdentityLength(uint8_t firstByte) {
  return (size_t(firstByte >> 3) + 1) * 2;
}

// Length of the TagIdentity that starts at payload `offset` of `reply`, when the reply holds
// all of it; 0 (and the link error "reply too short") when it does not.
size_t tagIdentityAt(const Reply& reply, size_t offset);

// Copies a TagIdentity of `length` bytes from payload `offset`; also writes the length when
// `lengthOut` is not null. Call it only with a length tagIdentityAt (or holds) vouched for.
void copyTagIdentity(const Reply& reply, size_t offset, size_t length, uint8_t* identityOut,
                     uint8_t* lengthOut);

// tagIdentityAt, then copyTagIdentity: false, with nothing written, when the reply does not
// hold the whole TagIdentity.
bool takeTagIdentity(const Reply& reply, size_t offset, uint8_t* identityOut, uint8_t* lengthOut);

}  // namespace uhf
