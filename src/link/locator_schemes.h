// The kinds of locator UhfOpenDevice understands, one row each: "serial:<path>" or a bare
// path, "cp2110:<serial or hidraw path>", and whatever a transport linked into the program
// adds for itself (the virtual reader adds "sim"). A name no row claims is a CP2110 serial
// string.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "link/bridge.h"

namespace uhf {

using BridgeOpener = std::unique_ptr<Bridge> (*)(std::string_view rest);

struct LocatorScheme {
  std::string_view prefix;  // "serial:": the text after it goes to `open`
  // A locator that is the scheme's name alone ("sim"), opened with empty text; or empty.
  std::string_view alone;
  // Locators without a prefix that the scheme takes whole (a path); or null.
  bool (*claims)(std::string_view locator) = nullptr;
  BridgeOpener open = nullptr;
};

// Adds a row after the built-in ones; safe during static initialisation. Returns true so that
// a transport can register from the initialiser of a constant.
bool addLocatorScheme(const LocatorScheme& scheme);

struct SchemeMatch {
  BridgeOpener open;
  std::string_view rest;  // what `open` takes
};

// The first row that takes `locator`, or nullopt.
std::optional<SchemeMatch> findLocatorScheme(std::string_view locator);

}  // namespace uhf
