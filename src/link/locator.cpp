// Opening a reader by locator: the virtual reader, a serial port by path, a CP2110 bridge by
// serial string or hidraw path.
#include <cctype>
#include <memory>
#include <string_view>

#include "bridges/bridges.h"
#include "link/device_link.h"
#include "link/handle_registry.h"

namespace uhf {
namespace {

constexpr std::string_view kSimLocator = "sim";
constexpr std::string_view kSimPrefix = "sim:";
constexpr std::string_view kSerialPrefix = "serial:";
constexpr std::string_view kCp2110Prefix = "cp2110:";

bool isComPort(std::string_view name) {
  if (!name.starts_with("COM") || name.size() == 3) return false;
  for (char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// What a user would type for a serial device without the "serial:" prefix.
bool looksLikePath(std::string_view name) {
  return name.starts_with('/') || name.starts_with("./") || name.starts_with("../") ||
         name.starts_with("\\\\.\\") || isComPort(name);
}

}  // namespace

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
    if (locator == kSimLocator) {
      bridge = openSimBridge({});
    } else if (locator.starts_with(kSimPrefix)) {
      bridge = openSimBridge(locator.substr(kSimPrefix.size()));
    } else if (locator.starts_with(kSerialPrefix)) {
      bridge = openSerialBridge(locator.substr(kSerialPrefix.size()));
    } else if (locator.starts_with(kCp2110Prefix)) {
      bridge = openCp2110Bridge(locator.substr(kCp2110Prefix.size()));
    } else if (looksLikePath(locator)) {
      bridge = openSerialBridge(locator);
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
