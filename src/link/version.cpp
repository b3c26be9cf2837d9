#include "uhflink.h"

const char* UhfGetLibraryVersion(void) noexcept {
  return UHFLINK_VERSION_STRING;
}
