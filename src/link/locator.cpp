// Opening a reader by locator (the schemes are in locator_schemes.cpp) or serial string.
#include <memory>
#include <string_view>

#include "link/device_link.h"
#include "link/handle_registry.h"
#include "link/locator_schemes.h"

namespace uhf {

int openByName(DeviceHandle* handlePtr, const char* name, bool serialFirst) {
  if (handlePtr == nullptr || name == nullptr) return 0;
  if (serialFirst) {
    switch (openBySerial(handlePtr, name)) {
      case SerialOpen::Opened:
        return 1;
      case SerialOpen::OpenFailed:
        return 0;  // that reader is held elsewhere: never open something else in its place
      case SerialOpen::NotListed:
        break;
    }
  }

  const std::string_view locator(name);
  std::unique_ptr<Bridge> bridge;
  try {
    if (const auto scheme = findLocatorScheme(locator)) {
      bridge = scheme->open(scheme->rest);
    } else if (!serialFirst) {
      return openBySerial(handlePtr, name) == SerialOpen::Opened ? 1 : 0;
    }
  } catch (...) {
    return 0;
  }
  if (!bridge) return 0;
  *handlePtr = adoptBridge(std::move(bridge));
  return 1;
}

}  // namespace uhf

int UhfOpenDevice(DeviceHandle* handlePtr, const char* locator, int baudCode) noexcept {
  if (!uhf::openByName(handlePtr, locator, true)) return 0;
  return uhf::configureUart(*handlePtr, baudCode);
}
