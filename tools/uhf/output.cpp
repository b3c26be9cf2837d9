#include "output.h"

#include <cstdio>

namespace uhf::cli {

std::string Json::quote(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
          s += buf;
        } else {
          s += c;
        }
    }
  }
  return s + "\"";
}

void Json::key(std::string_view key) {
  if (text_.size() > 1) text_ += ',';
  text_ += quote(key);
  text_ += ':';
}

Json& Json::add(std::string_view k, std::string_view value) {
  key(k);
  text_ += quote(value);
  return *this;
}

Json& Json::add(std::string_view k, long long value) {
  key(k);
  text_ += std::to_string(value);
  return *this;
}

Json& Json::add(std::string_view k, bool value) {
  key(k);
  text_ += value ? "true" : "false";
  return *this;
}

Json& Json::add(std::string_view k, std::optional<uint8_t> value) {
  key(k);
  text_ += value ? std::to_string(*value) : "null";
  return *this;
}

Json& Json::raw(std::string_view k, std::string_view json) {
  key(k);
  text_ += json;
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
