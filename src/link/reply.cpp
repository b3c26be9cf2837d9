#include "link/reply.h"

namespace uhf {

bool Reply::read(DeviceHandle handle, const Command& command) {
  handle_ = handle;
  frameLength_ = 0;
  const bool multiAnt = command.reader == FrameReader::MultiAnt;
  prefix_ = multiAnt ? 2 : 0;
  const int ok =
      multiAnt
          ? ReadFrameMultiAnt(handle, buffer_, kFrameCapacity, &frameLength_, command.timeoutMs)
          : ReadFrame(handle, buffer_, kFrameCapacity, &frameLength_, command.timeoutMs);
  return ok == 1;
}

size_t Reply::bodyEnd() const {
  if (frameLength_ < 4) return 0;
  const size_t endByte = size_t(frameLength_) - 1;
  return (code() & kCrcModeBit) ? endByte - 2 : endByte;
}

size_t Reply::payloadSize() const {
  const size_t start = 4 + prefix_ + shift();
  const size_t end = bodyEnd();
  return end > start ? end - start : 0;
}

bool Reply::holds(size_t offset, size_t count) const {
  const size_t size = payloadSize();
  if (offset <= size && count <= size - offset) return true;
  if (Bridge* bridge = bridgeOf(handle_)) bridge->setLinkError(UHF_LINK_REPLY_TOO_SHORT);
  return false;
}

}  // namespace uhf
