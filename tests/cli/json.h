// A small JSON reader for the tool's output: objects of strings, numbers, booleans, null and
// arrays of those, which is all `uhf --json` prints. Written apart from the tool's writer so
// that the tests do not check the output against itself.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uhf::test {

struct JsonValue {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<JsonValue>> value;
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  const std::string& str() const { return std::get<std::string>(value); }
  double num() const { return std::get<double>(value); }
  bool boolean() const { return std::get<bool>(value); }
  const std::vector<JsonValue>& array() const { return std::get<std::vector<JsonValue>>(value); }
};
using JsonObject = std::map<std::string, JsonValue>;

class JsonReader {
 public:
  // One object, and nothing after it but white space; throws std::runtime_error.
  static JsonObject object(std::string_view text) {
    JsonReader r(text);
    JsonObject o = r.readObject();
    r.space();
    if (r.at_ != r.text_.size()) r.fail("text after the object");
    return o;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}
  [[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("JSON: " + why + " at " + std::to_string(at_) + " in " +
                             std::string(text_));
  }
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n'))
      ++at_;
  }
  char peek() {
    space();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected ") + c);
    ++at_;
  }
  std::string readString() {
    expect('"');
    std::string s;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        if (++at_ >= text_.size()) fail("bad escape");
        char e = text_[at_];
        if (e == 'u') {
          if (at_ + 4 >= text_.size()) fail("bad \\u");
          s += char(std::stoi(std::string(text_.substr(at_ + 1, 4)), nullptr, 16));
          at_ += 4;
        } else {
          s += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      } else {
        s += text_[at_];
      }
      ++at_;
    }
    expect('"');
    return s;
  }
  JsonValue readValue() {
    char c = peek();
    if (c == '"') return {readString()};
    if (c == '[') {
      ++at_;
      std::vector<JsonValue> items;
      if (peek() == ']') {
        ++at_;
        return {items};
      }
      for (;;) {
        items.push_back(readValue());
        if (peek() == ',') {
          ++at_;
          continue;
        }
        expect(']');
        return {items};
      }
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        if (word == "null") return {nullptr};
        return {word == "true"};
      }
    }
    size_t end = at_;
    while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) ||
                                  text_[end] == '-' || text_[end] == '.'))
      ++end;
    if (end == at_) fail("bad value");
    double v = std::stod(std::string(text_.substr(at_, end - at_)));
    at_ = end;
    return {v};
  }
  JsonObject readObject() {
    expect('{');
    JsonObject o;
    if (peek() == '}') {
      ++at_;
      return o;
    }
    for (;;) {
      std::string key = readString();
      expect(':');
      if (!o.emplace(key, readValue()).second) fail("duplicate key " + key);
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return o;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace uhf::test
