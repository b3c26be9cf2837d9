// Log lines on stderr in the form the systemd journal reads: "<N>text", N the syslog level.
// Never given request bodies, tokens or passwords.
#pragma once

#include <mutex>
#include <string_view>

namespace uhfd {

class Log {
 public:
  enum Level { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };
  explicit Log(Level threshold = Info) : threshold_(threshold) {}
  void write(Level level, std::string_view text);
  void error(std::string_view text) { write(Error, text); }
  void warning(std::string_view text) { write(Warning, text); }
  void notice(std::string_view text) { write(Notice, text); }
  void info(std::string_view text) { write(Info, text); }
  void debug(std::string_view text) { write(Debug, text); }
  // A line without a level prefix (the "listening on" line tests and scripts look for).
  void plain(std::string_view text);

 private:
  Level threshold_;
  std::mutex mutex_;
};

}  // namespace uhfd
