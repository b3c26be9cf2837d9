// Killing a tag for good with its kill password.
#include "tagaccess/tag_access.h"
#include "uhflink.h"

using namespace uhf;

int UhfKillTagByEPC(DeviceHandle handle, const unsigned char* killPassword,
                    const unsigned char* tagIdentity, unsigned char* errorCode,
                    int crcFlag) noexcept {
  if (!present(handle, killPassword, tagIdentity, errorCode)) return 0;
  return accessOnly(handle,
                    CommandFrame(command::kKillTagByEpc, crcFlag)
                        .bytes(killPassword, kPasswordSize)
                        .tagIdentity(tagIdentity),
                    errorCode);
}

int UhfKillSingleTag(DeviceHandle handle, const unsigned char* killPassword,
                     unsigned char* tagIdentity, unsigned char* errorCode, int crcFlag) noexcept {
  if (!present(handle, killPassword, tagIdentity, errorCode)) return 0;
  return accessReturningIdentity(
      handle, CommandFrame(command::kKillSingleTag, crcFlag).bytes(killPassword, kPasswordSize),
      tagIdentity, errorCode);
}
