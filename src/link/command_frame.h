// Builds one CommandFrame in its own 2048-byte transmit buffer: AA, length, code (bit 7 set in
// CRC mode), the parameters appended in order, CRC-16 in CRC mode, 55. The length form follows
// the command: short only, or the two-byte form once L would pass 127.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/commands.h"
#include "link/frame_codec.h"

namespace uhf {

class CommandFrame {
 public:
  CommandFrame(const Command& command, int crcFlag);

  // Low 8 bits of an integer argument.
  CommandFrame& byte(int value);
  // A field of several bytes, in array order. Null with a count of 0 appends nothing.
  CommandFrame& bytes(const uint8_t* data, size_t count);
  // A 16-bit number, high byte first.
  CommandFrame& word(int value);
  // A Gen2 EBV word pointer: byte 0, and byte 1 too when byte 0 has bit 7 set.
  CommandFrame& ebv(const uint8_t* wordPointer);
  // A TagIdentity, its length from its first byte.
  CommandFrame& tagIdentity(const uint8_t* identity);

  // Marks a request the export itself refuses (a negative length, say): seal() then fails
  // and the exchange sends nothing, like any frame that cannot be built.
  CommandFrame& refuse() {
    invalid_ = true;
    return *this;
  }

  // Completes length, CRC and end byte. False when the frame cannot be sent: it outgrew the
  // buffer, a short-form-only frame would need L > 127, or an argument pointer was null.
  bool seal();

  const Command& command() const { return command_; }
  bool crcMode() const { return crc_; }
  // The code byte exactly as sent (bit 7 included): what the reply must echo.
  uint8_t sentCode() const { return uint8_t(command_.code | (crc_ ? kCrcModeBit : 0)); }
  const uint8_t* data() const { return buffer_; }
  size_t size() const { return size_; }
  // Number of parameter bytes appended so far.
  size_t parameterCount() const { return size_ - 3; }

 private:
  bool room(size_t count) const { return !invalid_ && count <= kFrameCapacity - size_; }

  // What seal() may still add: a second length byte, the CRC and the end byte. The buffer has
  // room for them; seal() refuses a finished frame larger than kFrameCapacity.
  static constexpr size_t kTrailer = 4;

  Command command_;
  bool crc_;
  bool invalid_ = false;
  bool sealed_ = false;
  size_t size_ = 3;  // AA, length, code
  uint8_t buffer_[kFrameCapacity + kTrailer];
};

}  // namespace uhf
