#include "bridges/bridges.h"

namespace uhf {

// No CP2110 transport is built in yet.
std::unique_ptr<Bridge> openCp2110Bridge(std::string_view) { return nullptr; }

}  // namespace uhf
