// A guard for JSON bodies from outside (REST and MQTT): how deep arrays and objects nest in
// the text, strings skipped. Copying or printing a parsed value recurses once per level, so a
// body of a million '[' is refused before it is parsed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace uhfd {

inline constexpr size_t kMaxNesting = 16;

inline size_t nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace uhfd
