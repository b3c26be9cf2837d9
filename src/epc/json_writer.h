// A flat JSON object, written member by member. Keys are the library's own; string values
// are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uhf::epc {

class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value) {
    this->key(key);
    quote(value);
    return *this;
  }
  JsonObject& number(std::string_view key, int64_t value) {
    this->key(key);
    out_ += std::to_string(value);
    return *this;
  }
  JsonObject& flag(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  // A member whose value is already JSON (a nested object).
  JsonObject& raw(std::string_view key, std::string_view json) {
    this->key(key);
    out_ += json;
    return *this;
  }
  [[nodiscard]] std::string str() const { return out_ + "}"; }

 private:
  void key(std::string_view k) {
    out_ += out_.size() > 1 ? "," : "";
    quote(k);
    out_ += ':';
  }
  void quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (u < 0x20) {
        out_ += "\\u00";
        out_ += kHex[u >> 4];
        out_ += kHex[u & 0x0F];
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }
  std::string out_ = "{";
};

}  // namespace uhf::epc
