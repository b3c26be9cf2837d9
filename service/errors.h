// How the daemon names what went wrong: link causes as short identifiers, exceptions of the
// C++ API as event data and as REST errors with their HTTP status.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "uhflink.hpp"

namespace uhfd {

// What Operations::run (and so every REST route) answers: an HTTP status and a JSON body.
struct Result {
  int httpStatus = 200;
  nlohmann::json body;
};

// "no_reply", "device_gone", … for a link cause (as events and errors show it).
std::string linkCauseName(uhf::LinkCause cause);
// "UHFSIM 1.0.0": printable version bytes as text, the rest as dotted numbers.
std::string versionText(const uhf::Version& version);
// The phrase a lost link is reported with ("device gone").
std::string describeLink(const std::exception& error);
// reader.error data: {"message","linkError","status"}.
nlohmann::json errorData(const std::exception& error);

// {"error":{"code","message","linkError","status","tagError"}} with its HTTP status.
Result errorResult(int httpStatus, std::string code, std::string message,
                   std::optional<std::string> linkError = std::nullopt,
                   std::optional<int> status = std::nullopt,
                   std::optional<int> tagError = std::nullopt);
// The REST error for an exception a reader call threw.
Result errorFromException(const std::exception& error);

}  // namespace uhfd
