#include "link/tag_identity.h"

#include <cstring>

namespace uhf {

size_t tagIdentityAt(const Reply& reply, size_t offset) {
  if (!reply.holds(offset, 1)) return 0;
  const size_t length = tagIdentityLength(reply.payload()[offset]);
  return reply.holds(offset, length) ? length : 0;
}

void copyTagIdentity(const Reply& reply, size_t offset, size_t length, uint8_t* identityOut,
                     uint8_t* lengthOut) {
  std::memcpy(identityOut, reply.payload() + offset, length);
  if (lengthOut != nullptr) *lengthOut = uint8_t(length);
}

bool takeTagIdentity(const Reply& reply, size_t offset, uint8_t* identityOut, uint8_t* lengthOut) {
  const size_t length = tagIdentityAt(reply, offset);
  if (length == 0) return false;
  copyTagIdentity(reply, offset, length, identityOut, lengthOut);
  return true;
}

}  // namespace uhf
