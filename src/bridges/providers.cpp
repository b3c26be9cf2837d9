#include "bridges/cp2110_bridge.h"
#include "link/bridge_registry.h"

namespace uhf {

// CP2110 bridges are the readers that are listed by serial string; serial ports and the
// virtual reader are opened by locator instead.
std::vector<std::shared_ptr<BridgeProvider>> defaultBridgeProviders() {
  return {std::make_shared<Cp2110Provider>()};
}

}  // namespace uhf
