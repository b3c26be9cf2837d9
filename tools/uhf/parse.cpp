#include "parse.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "cli.h"

namespace uhf::cli {

namespace {

std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string quoted(std::string_view what, std::string_view text) {
  return std::string(what) + ": '" + std::string(text) + "'";
}

}  // namespace

Bytes parseHex(std::string_view text, std::string_view what, size_t minBytes) {
  std::optional<Bytes> bytes = fromHex(text);
  if (!bytes) {
    size_t digits = 0;
    bool other = false;
    for (char c : text) {
      if (std::isxdigit(static_cast<unsigned char>(c)))
        ++digits;
      else if (c != ' ' && c != ':' && c != '-')
        other = true;
    }
    if (!other && digits % 2 != 0)
      throw UsageError(quoted(what, text) + " has an odd number of hex digits");
    throw UsageError(quoted(what, text) + " is not hex text");
  }
  if (bytes->size() < minBytes)
    throw UsageError(std::string(what) + ": needs at least " + std::to_string(minBytes) + " byte" +
                     (minBytes == 1 ? "" : "s"));
  return *bytes;
}

Bytes parseWords(std::string_view text, std::string_view what) {
  Bytes bytes = parseHex(text, what);
  if (bytes.size() % 2 != 0)
    throw UsageError(quoted(what, text) + " is not whole 16-bit words (4 hex digits each)");
  return bytes;
}

long parseNumber(std::string_view text, std::string_view what, long min, long max) {
  std::string s(text);
  if (s.empty()) throw UsageError(std::string(what) + ": a number is needed");
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(s.c_str(), &end, 0);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || (s[0] == '-' && min >= 0))
    throw UsageError(quoted(what, text) + " is not a number (decimal, or hex with 0x: 0x1A)");
  if (value < min || value > max)
    throw UsageError(quoted(what, text) + " is out of range (" + std::to_string(min) + " to " +
                     std::to_string(max) + ")");
  return value;
}

Bank parseBank(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kNames = {"reserved", "epc", "tid", "user"};
  std::string name = lower(text);
  for (size_t i = 0; i < kNames.size(); ++i)
    if (name == kNames[i] || name == std::to_string(i)) return Bank(i);
  throw UsageError(quoted("--bank", text) + " is not a bank (reserved, epc, tid or user)");
}

Password parsePassword(std::string_view text, std::string_view what) {
  Bytes bytes = parseHex(text, what);
  if (bytes.size() != 4)
    throw UsageError(quoted(what, text) + " is not a 32-bit password (8 hex digits)");
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

LockAction parseLockAction(std::string_view text, std::string_view what) {
  std::string name = lower(text);
  for (LockAction a : {LockAction::Keep, LockAction::Lock, LockAction::Unlock,
                       LockAction::Permalock, LockAction::Permaunlock})
    if (name == lockActionName(a)) return a;
  throw UsageError(quoted(what, text) +
                   " is not a lock action (keep, lock, unlock, permalock, permaunlock)");
}

std::string_view bankName(Bank bank) {
  switch (bank) {
    case Bank::Reserved:
      return "reserved";
    case Bank::Epc:
      return "epc";
    case Bank::Tid:
      return "tid";
    case Bank::User:
      return "user";
  }
  return "?";
}

std::string_view lockActionName(LockAction action) {
  switch (action) {
    case LockAction::Keep:
      return "keep";
    case LockAction::Lock:
      return "lock";
    case LockAction::Unlock:
      return "unlock";
    case LockAction::Permalock:
      return "permalock";
    case LockAction::Permaunlock:
      return "permaunlock";
  }
  return "?";
}

CLI::Option* checkedBy(CLI::Option* option, std::function<void(std::string_view)> parse) {
  option
      ->check(CLI::Validator(
          [parse](std::string& value) -> std::string {
            try {
              parse(value);
              return {};
            } catch (const UsageError& e) {
              // CLI11 names the option itself: keep what follows our own "--name: ".
              const std::string message = e.what();
              const size_t colon = message.find(": ");
              return colon == std::string::npos ? message : message.substr(colon + 2);
            }
          },
          ""))
      ->trigger_on_parse();
  return option;
}

}  // namespace uhf::cli
