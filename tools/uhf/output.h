// Output helpers: one-line JSON objects (with --json) and hex text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "uhflink.hpp"

namespace uhf::cli {

// Builds one JSON object, members in the order added (nlohmann-json underneath).
class Json {
 public:
  Json& add(std::string_view key, std::string_view value);
  Json& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
  Json& add(std::string_view key, long long value);
  Json& add(std::string_view key, int value) { return add(key, (long long)value); }
  Json& add(std::string_view key, unsigned value) { return add(key, (long long)value); }
  Json& add(std::string_view key, bool value);
  Json& add(std::string_view key, std::optional<uint8_t> value);
  // A member of any JSON value (an array, null, a nested object).
  Json& raw(std::string_view key, nlohmann::ordered_json value);
  // Every member of `other`, after those already added.
  Json& merge(const Json& other);
  Json& hex(std::string_view key, ByteView bytes) { return add(key, toHex(bytes)); }
  std::string str() const;

 private:
  nlohmann::ordered_json value_ = nlohmann::ordered_json::object();
};

// A tag as JSON members: pc, epc, identity.
Json& addTag(Json& json, const Tag& tag);

// "01 02 03" for humans.
std::string spacedHex(ByteView bytes);
std::string byteHex(uint8_t b);
// A power byte: "1A (26 dBm)", or the hex alone for a value that is no dBm figure.
std::string powerText(uint8_t value);

}  // namespace uhf::cli
