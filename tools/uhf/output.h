// Output helpers: one-line JSON objects (with --json) and hex text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uhflink.hpp"

namespace uhf::cli {

// Builds one JSON object, members in the order added.
class Json {
 public:
  Json& add(std::string_view key, std::string_view value);
  Json& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
  Json& add(std::string_view key, long long value);
  Json& add(std::string_view key, int value) { return add(key, (long long)value); }
  Json& add(std::string_view key, unsigned value) { return add(key, (long long)value); }
  Json& add(std::string_view key, bool value);
  Json& add(std::string_view key, std::optional<uint8_t> value);
  // A member whose value is JSON text already (an array, a nested object).
  Json& raw(std::string_view key, std::string_view json);
  Json& hex(std::string_view key, ByteView bytes) { return add(key, toHex(bytes)); }
  std::string str() const { return text_ + "}"; }

  static std::string quote(std::string_view text);

 private:
  void key(std::string_view key);
  std::string text_ = "{";
};

// A tag as JSON members: pc, epc, identity.
Json& addTag(Json& json, const Tag& tag);

// "01 02 03" for humans.
std::string spacedHex(ByteView bytes);
std::string byteHex(uint8_t b);

}  // namespace uhf::cli
