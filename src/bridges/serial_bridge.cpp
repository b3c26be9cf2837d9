#include "bridges/bridges.h"

namespace uhf {

// No serial transport is built in yet.
std::unique_ptr<Bridge> openSerialBridge(std::string_view) { return nullptr; }

}  // namespace uhf
