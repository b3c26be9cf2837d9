// The encoding station's journal: one JSON line per tag, on disk (fsynced) before the next
// tag is taken, so that a crash or a pulled plug loses no tag's record.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "output.h"

namespace uhf::cli {

class Journal {
 public:
  // Opens (creates) `path` for appending and reads what earlier runs recorded. A last line
  // cut short by a crash is ignored.
  explicit Journal(const std::string& path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends one record and waits until it is on disk. Throws when it cannot be written.
  void append(const Json& record);

  // TIDs (upper-case hex) of tags whose encoding was verified.
  [[nodiscard]] bool verified(const std::string& tid) const {
    return verifiedTids_.count(tid) != 0;
  }
  // The highest serial number on a verified tag, if any.
  [[nodiscard]] std::optional<uint64_t> lastVerifiedSerial() const { return lastSerial_; }
  [[nodiscard]] size_t verifiedCount() const { return verifiedTids_.size(); }

 private:
  void record(const std::string& line);
  std::string path_;
  int fd_ = -1;
  std::set<std::string> verifiedTids_;
  std::optional<uint64_t> lastSerial_;
};

}  // namespace uhf::cli
