// The two steps every open shares: finding a bridge by serial string, and setting its UART.
#include "link/device_link.h"

#include <cstring>
#include <iterator>

#include "link/bridge.h"
#include "link/hid_uart.h"

namespace uhf {
namespace {

// Baud rates by (baudCode & 0x0E) / 2; higher codes are refused.
constexpr uint32_t kBaudRates[] = {9600, 19200, 57600, 115200};
constexpr unsigned kBaudCodeMask = 0x0E;

// The bridge library's codes for 8 data bits, no parity, one stop bit, no flow control.
constexpr int kEightDataBits = 3;
constexpr int kNoParity = 0;
constexpr int kOneStopBit = 0;
constexpr int kNoFlowControl = 0;
constexpr uint32_t kBridgeTimeoutMs = 2000;

}  // namespace

SerialOpen openBySerial(DeviceHandle* handlePtr, const char* serial) {
  if (handlePtr == nullptr || serial == nullptr) return SerialOpen::NotListed;
  try {
    uint32_t count = 0;
    if (HidUart_GetNumDevices(&count, 0, 0) != kBridgeOk || count == 0) {
      return SerialOpen::NotListed;
    }
    for (uint32_t i = 0; i < count; ++i) {
      char text[kSerialStringCapacity] = {};
      if (HidUart_GetString(i, 0, 0, text, kHidUartSerialString) != kBridgeOk) continue;
      if (std::strcmp(text, serial) != 0) continue;
      return HidUart_Open(handlePtr, i, 0, 0) == kBridgeOk ? SerialOpen::Opened
                                                           : SerialOpen::OpenFailed;
    }
  } catch (...) {
    // A provider that cannot enumerate (out of memory, say) lists nothing.
  }
  return SerialOpen::NotListed;
}

int configureUart(DeviceHandle handle, int baudCode) {
  const unsigned code = unsigned(baudCode) & kBaudCodeMask;
  if (code / 2 >= std::size(kBaudRates)) return 0;
  HandleLease lease(handle);
  if (HidUart_SetUartConfig(handle, kBaudRates[code / 2], kEightDataBits, kNoParity, kOneStopBit,
                            kNoFlowControl) == kBridgeOk) {
    HidUart_SetTimeouts(handle, kBridgeTimeoutMs, kBridgeTimeoutMs);
  }
  return 1;
}

}  // namespace uhf
