// The transport backends the locators name. Each returns null when it cannot open.
#pragma once

#include <memory>
#include <string_view>

#include "link/bridge.h"

namespace uhf {

// A serial port (or pseudo-terminal) by path, opened exclusively, raw 8N1.
std::unique_ptr<Bridge> openSerialBridge(std::string_view path);

// A CP2110 bridge by USB serial string or by hidraw path.
std::unique_ptr<Bridge> openCp2110Bridge(std::string_view serialOrPath);

}  // namespace uhf
