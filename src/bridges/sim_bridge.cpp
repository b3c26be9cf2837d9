#include "sim/sim_bridge.h"
#include "bridges/bridges.h"

namespace uhf {

// Options after "sim:" set the field, the antennas, the seed and the pacing; text the
// virtual reader does not understand opens nothing, so a typo is not silently ignored.
std::unique_ptr<Bridge> openSimBridge(std::string_view options) {
  const auto parsed = sim::parseSimOptions(options);
  if (!parsed) return nullptr;
  return std::make_unique<sim::SimBridge>(*parsed);
}

}  // namespace uhf
