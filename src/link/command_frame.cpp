#include "link/command_frame.h"

#include <cstring>

#include "link/tag_identity.h"

namespace uhf {

CommandFrame::CommandFrame(const Command& command, int crcFlag)
    : command_(command), crc_((crcFlag & 1) != 0) {
  buffer_[0] = kStartByte;
  buffer_[1] = 0;
  buffer_[2] = sentCode();
}

CommandFrame& CommandFrame::byte(int value) {
  if (room(1)) {
    buffer_[size_++] = uint8_t(value);
  } else {
    invalid_ = true;
  }
  return *this;
}

CommandFrame& CommandFrame::bytes(const uint8_t* data, size_t count) {
  if (count == 0) return *this;
  if (data == nullptr || !room(count)) {
    invalid_ = true;
    return *this;
  }
  std::memcpy(buffer_ + size_, data, count);
  size_ += count;
  return *this;
}

CommandFrame& CommandFrame::word(int value) {
  return byte(value >> 8).byte(value);
}

CommandFrame& CommandFrame::ebv(const uint8_t* wordPointer) {
  if (wordPointer == nullptr) {
    invalid_ = true;
    return *this;
  }
  return bytes(wordPointer, (wordPointer[0] & 0x80) ? 2 : 1);
}

CommandFrame& CommandFrame::tagIdentity(const uint8_t* identity) {
  if (identity == nullptr) {
    invalid_ = true;
    return *this;
  }
  return bytes(identity, tagIdentityLength(identity[0]));
}

bool CommandFrame::seal() {
  if (sealed_) return true;
  if (invalid_) return false;
  // L counts the length byte(s), the code, the parameters and the CRC.
  size_t length = size_ - 1 + (crc_ ? 2 : 0);
  if (length > kShortFormMaxLength) {
    if (!command_.longForm) return false;
    length += 1;  // the second length byte counts itself
    std::memmove(buffer_ + 3, buffer_ + 2, size_ - 2);
    ++size_;
    buffer_[1] = uint8_t(kLongFormBit | (length >> 7));
    buffer_[2] = uint8_t(length & 0x7F);
  } else {
    buffer_[1] = uint8_t(length);
  }
  if (crc_) {
    const uint16_t crc = Crc16(buffer_ + 1, size_ - 1);
    buffer_[size_++] = uint8_t(crc >> 8);
    buffer_[size_++] = uint8_t(crc);
  }
  buffer_[size_++] = kEndByte;
  if (size_ > kFrameCapacity) return false;
  sealed_ = true;
  return true;
}

}  // namespace uhf
