#include "support/frames.h"

#include <cstdio>
#include <stdexcept>

namespace uhf::test {

Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) {
      if (c == ' ' || c == '\n' || c == ',') continue;
      throw std::invalid_argument("bad hex text");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex text");
  return out;
}

std::string toHex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

Bytes stuff(const Bytes& frame) {
  Bytes out;
  for (size_t i = 0; i < frame.size(); ++i) {
    const uint8_t b = frame[i];
    const bool inner = i > 0 && i + 1 < frame.size();
    if (inner && (b == 0xAA || b == 0x55 || b == 0xFF)) out.push_back(0xFF);
    out.push_back(b);
  }
  return out;
}

uint16_t referenceCrc(const uint8_t* bytes, size_t count) {
  if (count == 0) return 0;
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool dataBit = (bytes[i] >> bit) & 1;
      const bool top = (reg & 0x8000) != 0;
      reg = uint16_t(reg << 1);
      if (top != dataBit) reg ^= 0x1021;
    }
  }
  return uint16_t(reg ^ 0xFFFF);
}

Bytes replyFrame(const Bytes& body, bool crc) {
  size_t length = body.size() + 1 + (crc ? 2 : 0);
  Bytes frame{0xAA};
  if (length > 127) {
    length += 1;
    frame.push_back(uint8_t(0x80 | (length >> 7)));
    frame.push_back(uint8_t(length & 0x7F));
  } else {
    frame.push_back(uint8_t(length));
  }
  frame.insert(frame.end(), body.begin(), body.end());
  if (crc) {
    const uint16_t c = referenceCrc(frame.data() + 1, frame.size() - 1);
    frame.push_back(uint8_t(c >> 8));
    frame.push_back(uint8_t(c));
  }
  frame.push_back(0x55);
  return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace uhf::test
