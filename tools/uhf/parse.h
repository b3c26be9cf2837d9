// Reading command-line values. Every function throws UsageError with a one-line message that
// names the option, so bad input never reaches the reader.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "uhflink.hpp"

namespace uhf::cli {

// Hex bytes ("E2 00 34", "e20034", "0xE20034"); at least `minBytes`.
Bytes parseHex(std::string_view text, std::string_view what, size_t minBytes = 1);
// Hex bytes making whole 16-bit words.
Bytes parseWords(std::string_view text, std::string_view what);
// A number, decimal or 0x hex, from `min` to `max`.
long parseNumber(std::string_view text, std::string_view what, long min, long max);
inline uint8_t parseByte(std::string_view text, std::string_view what) {
  return uint8_t(parseNumber(text, what, 0, 255));
}
// reserved|epc|tid|user, or 0 to 3.
Bank parseBank(std::string_view text);
// Eight hex digits (a 32-bit password, most significant byte first).
Password parsePassword(std::string_view text, std::string_view what);
// keep|lock|unlock|permalock|permaunlock
LockAction parseLockAction(std::string_view text, std::string_view what);

// Checks `option`'s value with `parse` as soon as the option is read, so that a command line
// with several bad values is reported at the first one typed. Returns `option`.
CLI::Option* checkedBy(CLI::Option* option, std::function<void(std::string_view)> parse);

std::string_view bankName(Bank bank);
std::string_view lockActionName(LockAction action);

}  // namespace uhf::cli
