#include "epc/gs1_text.h"

namespace uhf::epc {

uint64_t pow10(unsigned digits) {
  uint64_t p = 1;
  for (unsigned i = 0; i < digits; ++i)
    p *= 10;
  return p;
}

bool allDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string zeroPadded(uint64_t value, unsigned digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

char checkDigit(std::string_view digits) {
  unsigned sum = 0;
  unsigned weight = 3;  // the digit next to the check digit weighs 3
  for (size_t i = digits.size(); i-- > 0;) {
    sum += unsigned(digits[i] - '0') * weight;
    weight = 4 - weight;
  }
  return char('0' + (10 - sum % 10) % 10);
}

std::string parseInteger(std::string_view text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return "is empty";
  if (!allDigits(text)) return "'" + std::string(text) + "' is not a number";
  if (text.size() > 1 && text[0] == '0')
    return "'" + std::string(text) + "' has a leading zero, which this field cannot keep";
  if (text.size() > 19) return "'" + std::string(text) + "' is too large";
  uint64_t v = 0;
  for (char c : text)
    v = v * 10 + uint64_t(c - '0');
  if (v >= limit)
    return "'" + std::string(text) + "' is too large (at most " + std::to_string(limit - 1) + ")";
  value = v;
  return {};
}

bool inCharSet(CharSet set, char c) {
  if (set == CharSet::Cpi6)
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '#' || c == '/';
  // The 82 characters of GS1 alphanumeric keys.
  if (c == '!' || c == '"' || c == '_') return true;
  if (c >= '%' && c <= '?') return true;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

namespace {

// The characters an EPC URI writes as %HH.
bool escaped(char c) {
  return c == '"' || c == '%' || c == '&' || c == '/' || c == '<' || c == '>' || c == '?' ||
         c == '#';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string uriEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    if (escaped(c)) {
      out += '%';
      out += kHex[uint8_t(c) >> 4];
      out += kHex[uint8_t(c) & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string uriUnescape(std::string_view component, CharSet set, std::string& value) {
  std::string out;
  for (size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    if (c == '%') {
      const int high = i + 2 < component.size() ? hexValue(component[i + 1]) : -1;
      const int low = i + 2 < component.size() ? hexValue(component[i + 2]) : -1;
      if (high < 0 || low < 0) return "'" + std::string(component) + "' has a broken %-escape";
      c = char(high * 16 + low);
      i += 2;
    } else if (escaped(c)) {
      return "'" + std::string(component) + "' must write '" + std::string(1, c) + "' as %" +
             uriEscape(std::string(1, c)).substr(1);
    }
    if (!inCharSet(set, c)) {
      return "'" + std::string(component) + "' holds a character this field cannot carry" +
             (set == CharSet::Cpi6 ? " (only 0-9, A-Z, '-', '#' and '/')" : "");
    }
    out += c;
  }
  value = std::move(out);
  return {};
}

}  // namespace uhf::epc
