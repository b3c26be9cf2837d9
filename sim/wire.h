// The reader's side of the wire: a push decoder for the request frames a host sends, and the
// encoder of reply frames (plain or multi-antenna form, short or long length, CRC, stuffing).
// Written from the frame format itself, apart from the host's codec, so that the two can
// check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uhf::sim {

using Bytes = std::vector<uint8_t>;

// The frame format: AA, length (one byte, or two with bit 7 of the first set), code,
// parameters or status + payload, CRC-16 high/low when the code has bit 7 set, 55; between
// start and end every AA, 55 or FF travels as FF followed by the byte.
namespace frame {
inline constexpr uint8_t kStart = 0xAA;
inline constexpr uint8_t kEnd = 0x55;
inline constexpr uint8_t kEscape = 0xFF;
inline constexpr uint8_t kCrcMode = 0x80;   // in the code
inline constexpr uint8_t kLongForm = 0x80;  // in the first length byte
inline constexpr size_t kShortMaxLength = 127;
// The host's receive and transmit buffers: no frame is longer.
inline constexpr size_t kCapacity = 2048;
}  // namespace frame

// One decoded request: the code as sent (bit 7 included) and its parameter bytes.
struct Request {
  uint8_t code = 0;  // as it arrived, CRC bit included
  Bytes params;
  bool crc() const { return (code & frame::kCrcMode) != 0; }
  uint8_t plainCode() const { return uint8_t(code & 0x7F); }
};

// Feeds host bytes one at a time and yields each well-formed request. Malformed input (a stray
// end byte, a bad escape, a CRC mismatch, a frame too large for the buffer) is dropped; an
// unescaped start byte always begins a new frame, so the decoder resynchronises on it.
class RequestDecoder {
 public:
  // True when `byte` completed a well-formed request, now in `out`.
  bool push(uint8_t byte, Request& out);
  // Frames dropped as malformed since construction.
  size_t dropped() const { return dropped_; }
  // Forgets a frame begun and not finished (its host went away).
  void reset() {
    frame_.clear();
    length_ = 0;
    state_ = State::Hunt;
  }

 private:
  enum class State { Hunt, Body, Escaped };
  bool store(uint8_t byte);
  bool finish(Request& out);
  void drop();

  State state_ = State::Hunt;
  Bytes frame_;  // un-stuffed, from the start byte
  size_t length_ = 0;
  size_t dropped_ = 0;
};

// Which form a reply takes ahead of its code.
struct ReplyForm {
  bool crc = false;       // code with bit 7 and a CRC-16 ahead of the end byte
  bool multiAnt = false;  // 0xFE marker and an antenna byte ahead of the code
  uint8_t antenna = 0;
};

// The un-stuffed reply frame: AA, length, [FE antenna], code (| 0x80 in CRC mode), status,
// payload, [CRC], 55. The long form is used when L would pass 127.
Bytes buildReply(const ReplyForm& form, uint8_t plainCode, uint8_t status, const Bytes& payload);

// The wire form of an un-stuffed frame: every AA, 55 or FF between the first and the last
// byte is preceded by FF.
Bytes stuffFrame(const Bytes& frame);

}  // namespace uhf::sim
