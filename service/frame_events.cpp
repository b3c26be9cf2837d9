#include "service/frame_events.h"

#include <algorithm>
#include <string>

namespace uhfd {

namespace {

constexpr uint8_t kMultiAntenna = 0xFE;
constexpr uint8_t kCrcBit = 0x80;

// Requests whose payload begins with a 4-byte access or kill password: the tag-access
// commands (by EPC and single tag), the multi-tag read and the SR writes.
bool carriesPassword(uint8_t code) {
  return (code >= 0x13 && code <= 0x17) || code == 0x19 || (code >= 0x20 && code <= 0x26) ||
         code == 0x70 || code == 0x71;
}

std::string hexByte(uint8_t b) {
  return uhf::toHex(uhf::ByteView(&b, 1));
}

}  // namespace

bool FrameBudget::take(int64_t nowMs) {
  if (!started_ || nowMs - windowStart_ >= 1000) {
    started_ = true;
    windowStart_ = nowMs;
    inWindow_ = 0;
  }
  if (inWindow_ >= kPerSecond) {
    ++leftOut_;
    return false;
  }
  ++inWindow_;
  return true;
}

nlohmann::json frameEventData(uhf::Direction direction, uhf::ByteView frame, uhf::LinkCause cause) {
  const bool sent = direction == uhf::Direction::Sent;
  nlohmann::json data = {{"direction", sent ? "sent" : "received"},
                         {"hex", ""},
                         {"code", 0},
                         {"status", nullptr},
                         {"text", ""}};
  if (cause != uhf::LinkCause::Ok) data["linkError"] = std::string(uhf::describe(cause));
  // Where the code sits: after the start byte and a one- or two-byte length, and after the
  // marker and antenna byte of the multi-antenna reply form.
  size_t at = frame.size() > 1 && (frame[1] & 0x80) ? 3 : 2;
  if (!sent && frame.size() > at + 1 && frame[at] == kMultiAntenna) at += 2;
  std::string hex = uhf::toHex(frame);
  std::string text = sent ? "sent" : "received";
  if (frame.size() <= at + 1) {
    data["hex"] = hex;
    data["text"] = text + " a frame too short for a code";
    return data;
  }
  const uint8_t code = frame[at] & uint8_t(~kCrcBit);
  const bool crc = frame[at] & kCrcBit;
  data["code"] = code;
  text += " 0x" + hexByte(code) + (crc ? " (CRC)" : "");
  if (!sent && frame.size() > at + 2) {
    data["status"] = frame[at + 1];
    text += " status 0x" + hexByte(frame[at + 1]);
  }
  if (sent && carriesPassword(code) && frame.size() >= at + 1 + 4 + 1) {
    // Never a password in an event: both its hex digits and its text are masked.
    hex.replace((at + 1) * 2, 8, "********");
    // The CRC over the frame would give away half of the password's bits.
    if (crc && frame.size() >= at + 1 + 4 + 3) hex.replace((frame.size() - 3) * 2, 4, "****");
    text += " password **";
  }
  text += ", " + std::to_string(frame.size()) + " bytes";
  data["hex"] = hex;
  data["text"] = text;
  return data;
}

}  // namespace uhfd
