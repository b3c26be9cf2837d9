// Whether a path names a hidraw device node, checked before hidapi is handed the path:
// hidapi takes any path it can open for a HID device and fails in ways that end the
// process on /dev/null, /dev/zero, a terminal or a regular file.
#pragma once

#include <string_view>

namespace uhf {

bool isHidrawNode(std::string_view path);

}  // namespace uhf
