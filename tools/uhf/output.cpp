#include "output.h"

#include <cstdio>
#include <utility>

namespace uhf::cli {

std::string Json::str() const {
  // Text from a reader or a file may hold bytes that are no UTF-8: they must not end the run.
  return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json& Json::add(std::string_view k, std::string_view value) {
  value_[std::string(k)] = std::string(value);
  return *this;
}

Json& Json::add(std::string_view k, long long value) {
  value_[std::string(k)] = value;
  return *this;
}

Json& Json::add(std::string_view k, bool value) {
  value_[std::string(k)] = value;
  return *this;
}

Json& Json::add(std::string_view k, std::optional<uint8_t> value) {
  if (value)
    value_[std::string(k)] = *value;
  else
    value_[std::string(k)] = nullptr;
  return *this;
}

Json& Json::raw(std::string_view k, nlohmann::ordered_json value) {
  value_[std::string(k)] = std::move(value);
  return *this;
}

Json& Json::merge(const Json& other) {
  for (const auto& [k, v] : other.value_.items())
    value_[k] = v;
  return *this;
}

Json& addTag(Json& json, const Tag& tag) {
  char pc[16];
  std::snprintf(pc, sizeof pc, "%04X", unsigned(tag.pc()));
  return json.add("pc", pc).add("epc", tag.epcHex());
}

std::string spacedHex(ByteView bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += byteHex(b);
  }
  return s;
}

std::string byteHex(uint8_t b) {
  return toHex({&b, 1});
}

}  // namespace uhf::cli
