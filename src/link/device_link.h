// Opening readers: by enumerated serial string, by locator, and the UART set-up every open
// shares.
#pragma once

#include "uhflink.h"

namespace uhf {

// Opens a bridge by locator (see UhfOpenDevice) and stores its handle; 1 or 0. A name that
// an enumeration lists as a serial string is tried as such first when `serialFirst` is set.
int openByName(DeviceHandle* handlePtr, const char* name, bool serialFirst);

// The baud-code rule and UART set-up shared by every open: 0 for a refused code (above 6
// after masking with 0x0E); otherwise sets 8N1 at the rate, the 2000 ms time-outs only
// after the configuration succeeded, and returns 1 whatever those two calls returned.
int configureUart(DeviceHandle handle, int baudCode);

}  // namespace uhf
