#include "bridges/bridges.h"

namespace uhf {

// The virtual reader is not built in yet.
std::unique_ptr<Bridge> openSimBridge(std::string_view) { return nullptr; }

}  // namespace uhf
