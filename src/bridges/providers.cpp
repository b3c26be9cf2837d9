#include "link/bridge_registry.h"

namespace uhf {

// No transport with enumerable devices is built in yet; serial ports and the virtual reader
// are opened by locator instead.
std::vector<std::shared_ptr<BridgeProvider>> defaultBridgeProviders() {
  return {};
}

}  // namespace uhf
