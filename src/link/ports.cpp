// Listing, opening and closing readers by their bridge serial strings.
#include <cstring>

#include "link/bridge.h"
#include "link/device_link.h"
#include "link/handle_registry.h"
#include "uhflink.h"

using namespace uhf;

namespace {

// The caller's serialList holds at least this much, the final NUL included.
constexpr size_t kSerialListCapacity = 1024;
constexpr char kSeparator = '|';

}  // namespace

int UhfSearchHids(char* serialList) noexcept {
  if (serialList == nullptr) return 0;
  std::memset(serialList, 0, 4);
  try {
    std::vector<DeviceEntry> entries;
    if (!listBridges(entries)) return 0;
    size_t used = 0;  // characters in serialList, its NUL not counted
    int listed = 0;
    for (const DeviceEntry& entry : entries) {
      const auto text = serialOf(entry);
      if (!text) continue;
      const size_t length = text->size();
      // Whole entries only: one that would not fit with its separator and the NUL is left
      // out and not counted; a shorter one after it may still fit.
      const size_t separator = listed > 0 ? 1 : 0;
      if (used + separator + length + 1 > kSerialListCapacity) continue;
      if (!openEntry(entry)) continue;  // held open elsewhere; closed again at once
      if (separator) serialList[used++] = kSeparator;
      std::memcpy(serialList + used, text->data(), length);
      used += length;
      serialList[used] = '\0';
      ++listed;
    }
    return listed;
  } catch (...) {
    serialList[0] = '\0';
    return 0;
  }
}

int UhfOpenPort(DeviceHandle* handlePtr, const char* serialNumber, int baudCode) noexcept {
  if (openBySerial(handlePtr, serialNumber) != SerialOpen::Opened) return 0;
  return configureUart(*handlePtr, baudCode);
}

// One function under two names.
extern "C" int UhfReaderConnect(DeviceHandle* handlePtr, const char* serialNumber,
                                int baudCode) noexcept __attribute__((alias("UhfOpenPort")));

int UhfClosePort(DeviceHandle* handlePtr) noexcept {
  // A handle that is not open (closed twice, never opened) is left alone.
  if (handlePtr != nullptr) closeHandle(*handlePtr);
  return 1;
}

int UhfReaderDisconnect(DeviceHandle* handlePtr, int /*reserved*/) noexcept {
  return UhfClosePort(handlePtr);
}
