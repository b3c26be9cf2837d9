#include "sim/wire.h"

#include "sim/crc16.h"

namespace uhf::sim {
namespace {

bool needsEscape(uint8_t byte) {
  return byte == frame::kStart || byte == frame::kEnd || byte == frame::kEscape;
}

}  // namespace

void RequestDecoder::drop() {
  ++dropped_;
  frame_.clear();
  length_ = 0;
  state_ = State::Hunt;
}

bool RequestDecoder::store(uint8_t byte) {
  frame_.push_back(byte);
  if (frame_.size() == 3) {
    length_ =
        (frame_[1] & frame::kLongForm) ? size_t(frame_[1] & 0x7F) * 128 + frame_[2] : frame_[1];
    // L counts the length byte(s) and the code at least; nothing longer than the buffer.
    if (length_ + 2 > frame::kCapacity || length_ + 1 < frame_.size()) {
      drop();
      return false;
    }
  }
  state_ = State::Body;
  return true;
}

bool RequestDecoder::finish(Request& out) {
  const size_t shift = (frame_[1] & frame::kLongForm) ? 1 : 0;
  const size_t codeAt = 2 + shift;
  if (codeAt > length_) {
    drop();
    return false;
  }
  const uint8_t code = frame_[codeAt];
  size_t end = length_ + 1;  // position of the end byte
  if (code & frame::kCrcMode) {
    if (length_ < codeAt + 2) {
      drop();
      return false;
    }
    const uint16_t crc = gen2Crc16({frame_.data() + 1, length_ - 2});
    if (frame_[length_ - 1] != uint8_t(crc >> 8) || frame_[length_] != uint8_t(crc)) {
      drop();
      return false;
    }
    end = length_ - 1;
  }
  out.code = code;
  out.params.assign(frame_.begin() + long(codeAt) + 1, frame_.begin() + long(end));
  frame_.clear();
  length_ = 0;
  state_ = State::Hunt;
  return true;
}

bool RequestDecoder::push(uint8_t byte, Request& out) {
  switch (state_) {
    case State::Hunt:
      if (byte == frame::kStart) {
        frame_.assign(1, frame::kStart);
        length_ = 0;
        state_ = State::Body;
      }
      return false;
    case State::Body:
      if (byte == frame::kStart) {
        // A new frame begins: whatever came before it was not a whole frame.
        drop();
        frame_.assign(1, frame::kStart);
        state_ = State::Body;
        return false;
      }
      if (byte == frame::kEnd) {
        if (frame_.size() >= 3 && frame_.size() == length_ + 1) return finish(out);
        drop();
        return false;
      }
      if (frame_.size() >= 3 && frame_.size() == length_ + 1) {
        drop();  // the end byte was due
        return false;
      }
      if (byte == frame::kEscape) {
        state_ = State::Escaped;
        return false;
      }
      store(byte);
      return false;
    case State::Escaped:
      if (!needsEscape(byte)) {
        drop();
        return false;
      }
      store(byte);
      return false;
  }
  return false;
}

Bytes buildReply(const ReplyForm& form, uint8_t plainCode, uint8_t status, const Bytes& payload) {
  Bytes body;
  body.reserve(payload.size() + 4);
  if (form.multiAnt) {
    body.push_back(0xFE);
    body.push_back(form.antenna);
  }
  body.push_back(uint8_t(plainCode | (form.crc ? frame::kCrcMode : 0)));
  body.push_back(status);
  body.insert(body.end(), payload.begin(), payload.end());

  const size_t crcBytes = form.crc ? 2 : 0;
  const size_t shortLength = 1 + body.size() + crcBytes;
  Bytes frame;
  frame.reserve(shortLength + 3);
  frame.push_back(frame::kStart);
  if (shortLength <= frame::kShortMaxLength) {
    frame.push_back(uint8_t(shortLength));
  } else {
    const size_t length = shortLength + 1;
    frame.push_back(uint8_t(frame::kLongForm | (length >> 7)));
    frame.push_back(uint8_t(length & 0x7F));
  }
  frame.insert(frame.end(), body.begin(), body.end());
  if (form.crc) {
    const uint16_t crc = gen2Crc16({frame.data() + 1, frame.size() - 1});
    frame.push_back(uint8_t(crc >> 8));
    frame.push_back(uint8_t(crc));
  }
  frame.push_back(frame::kEnd);
  return frame;
}

Bytes stuffFrame(const Bytes& frame) {
  Bytes wire;
  wire.reserve(frame.size() + frame.size() / 4 + 2);
  for (size_t i = 0; i < frame.size(); ++i) {
    if (i != 0 && i + 1 != frame.size() && needsEscape(frame[i])) wire.push_back(frame::kEscape);
    wire.push_back(frame[i]);
  }
  return wire;
}

}  // namespace uhf::sim
