#include "filters/filter_record.h"

#include <cstring>

namespace uhf {

using namespace filter_record;

void appendFilterBody(CommandFrame& frame, const uint8_t* record) {
  if (record == nullptr) {
    frame.bytes(nullptr, kFilterRecordSize);
    return;
  }
  frame.bytes(record, kMaskPointer)
      .ebv(record + kMaskPointer)
      .byte(record[kMaskBits])
      .bytes(record + kMask, filterMaskBytes(record[kMaskBits]))
      .byte(record[kTrailByte]);
}

bool unpackFilterBody(const Reply& reply, uint8_t* record) {
  const uint8_t* body = reply.payload();
  if (!reply.holds(0, kMaskPointer + 1)) return false;
  const size_t extension = filterPointerExtension(body[kMaskPointer]);
  const size_t maskBitsAt = kMaskPointer + 1 + extension;
  if (!reply.holds(maskBitsAt, 1)) return false;
  const size_t maskBytes = filterMaskBytes(body[maskBitsAt]);
  if (!reply.holds(maskBitsAt + 1, maskBytes)) return false;
  // The reader's own record length places the trail byte, wherever the mask ended. A length
  // of 0 would place it ahead of the body: such a body is as incomplete as a short one.
  const size_t recordLength = body[kRecordLength];
  const size_t trailAt = recordLength == 0 ? reply.payloadSize() : recordLength - 1;
  if (!reply.holds(trailAt, 1)) return false;

  std::memcpy(record, body, kMaskPointer + 1 + extension);
  record[kMaskBits] = body[maskBitsAt];
  std::memcpy(record + kMask, body + maskBitsAt + 1, maskBytes);
  record[kTrailByte] = body[trailAt];
  return true;
}

}  // namespace uhf
