/* The public header must compile as plain C99 with every warning as an error. */
#include "uhflink.h"

int uhf_c_header_check(void);

int uhf_c_header_check(void) {
  DeviceHandle handle = 0;
  unsigned char payload[3];
  UhfTransportListener listener = 0;
  (void)listener;
  LockGenCode(UHF_LOCK_LOCK, UHF_LOCK_UNLOCK, UHF_LOCK_PERMALOCK, UHF_LOCK_PERMAUNLOCK, 0, payload);
  return UhfGetLinkError(handle) == UHF_LINK_NO_REPLY;
}
