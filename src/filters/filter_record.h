// A filter as it travels between host and reader: a 41-byte record on the host side, a body
// of 8 to 41 bytes in a frame. Pointer, mask length and mask are shaped like the fields of a
// Gen2 Select; the other bytes are the reader's and pass through untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/command_frame.h"
#include "link/reply.h"

namespace uhf {

inline constexpr size_t kFilterRecordSize = 41;

// Byte positions in the record.
namespace filter_record {
inline constexpr size_t kLeadByte = 0;
inline constexpr size_t kRecordLength = 1;
inline constexpr size_t kParams = 2;  // three bytes
inline constexpr size_t kParamCount = 3;
inline constexpr size_t kMaskPointer = 5;  // one byte, or two when bit 7 of the first is set
inline constexpr size_t kMaskBits = 7;
inline constexpr size_t kMask = 8;  // up to 32 bytes
inline constexpr size_t kTrailByte = 40;
}  // namespace filter_record

// Bytes that carry `maskBits` mask bits.
constexpr size_t filterMaskBytes(uint8_t maskBits) {
  return (size_t(maskBits) + 7) / 8;
}

// 1 when the pointer's first byte announces a second one.
constexpr size_t filterPointerExtension(uint8_t pointerFirstByte) {
  return (pointerFirstByte & 0x80) ? 1 : 0;
}

// Appends the body of `record` to `frame`; a null record leaves the frame unsendable.
void appendFilterBody(CommandFrame& frame, const uint8_t* record);

// Fills `record` from the filter body that opens the payload of `reply`. Writes nothing and
// returns false (the link error says "reply too short") unless the reply holds every byte
// the body announces, the trail byte included. Record bytes the body does not cover (the
// second pointer byte, mask bytes past the mask) keep their contents.
bool unpackFilterBody(const Reply& reply, uint8_t* record);

}  // namespace uhf
