#include "link/locator_schemes.h"

#include <cctype>
#include <mutex>
#include <vector>

#include "bridges/bridges.h"

namespace uhf {
namespace {

bool isComPort(std::string_view name) {
  if (!name.starts_with("COM") || name.size() == 3) return false;
  for (char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// What a user would type for a serial device without the "serial:" prefix.
bool looksLikePath(std::string_view name) {
  return name.starts_with('/') || name.starts_with("./") || name.starts_with("../") ||
         name.starts_with("\\\\.\\") || isComPort(name);
}

struct Table {
  std::mutex lock;
  std::vector<LocatorScheme> rows{
      {.prefix = "serial:", .alone = {}, .claims = looksLikePath, .open = openSerialBridge},
      {.prefix = "cp2110:", .alone = {}, .claims = nullptr, .open = openCp2110Bridge},
  };
};

// Built on first use, so that registrations from other translation units' static
// initialisers find it whatever the order.
Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

bool addLocatorScheme(const LocatorScheme& scheme) {
  Table& t = table();
  const std::lock_guard guard(t.lock);
  t.rows.push_back(scheme);
  return true;
}

std::optional<SchemeMatch> findLocatorScheme(std::string_view locator) {
  Table& t = table();
  const std::lock_guard guard(t.lock);
  for (const LocatorScheme& row : t.rows) {
    if (!row.alone.empty() && locator == row.alone) return SchemeMatch{row.open, {}};
    if (!row.prefix.empty() && locator.starts_with(row.prefix)) {
      return SchemeMatch{row.open, locator.substr(row.prefix.size())};
    }
  }
  for (const LocatorScheme& row : t.rows) {
    if (row.claims != nullptr && row.claims(locator)) return SchemeMatch{row.open, locator};
  }
  return std::nullopt;
}

}  // namespace uhf
