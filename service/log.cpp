#include "service/log.h"

#include <cstdio>
#include <string>

namespace uhfd {

void Log::write(Level level, std::string_view text) {
  if (level > threshold_) return;
  std::string line = "<" + std::to_string(int(level)) + ">";
  // One event, one line: a newline inside the text would start a record of its own.
  for (char c : text)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Log::plain(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace uhfd
