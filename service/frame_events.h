// reader.frame events: whole frames as they cross a reader's link, un-stuffed, with the
// passwords of tag-access requests masked. The bytes come from the reader's transport
// listener; FrameTap cuts them into frames.
// TODO(frame listener): once the library hands whole frames to a frame listener, feed those to
// frameEventData() and drop FrameTap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "uhflink.hpp"

namespace uhfd {

// Cuts a byte stream (one direction) into whole un-stuffed frames, start byte to end byte.
class FrameTap {
 public:
  using OnFrame = std::function<void(uhf::ByteView frame)>;
  explicit FrameTap(OnFrame onFrame) : onFrame_(std::move(onFrame)) {}
  void feed(uhf::ByteView bytes);
  void reset() { size_ = 0, inFrame_ = false, escaped_ = false; }

 private:
  OnFrame onFrame_;
  std::array<uint8_t, 2048 + 8> frame_{};
  size_t size_ = 0;
  bool inFrame_ = false;
  bool escaped_ = false;
  bool overflowed_ = false;
};

// How many frames a reader may turn into events: at most kPerSecond in each second. A fast
// link (the instant virtual reader, a reader streaming tags) makes far more than anyone can
// read, and unbounded they would push every other event out of the resume ring.
class FrameBudget {
 public:
  static constexpr unsigned kPerSecond = 200;
  // Whether a frame seen at `nowMs` (steady clock) may become an event; counts it if not.
  bool take(int64_t nowMs);
  // Frames refused since the last call, and starts counting again.
  uint64_t leftOut() { return std::exchange(leftOut_, 0); }

 private:
  bool started_ = false;
  int64_t windowStart_ = 0;
  unsigned inWindow_ = 0;
  uint64_t leftOut_ = 0;
};

// {"direction","hex","code","status","text"} for one whole frame. In requests of the
// tag-access commands the four password bytes after the code are masked.
nlohmann::json frameEventData(uhf::Direction direction, uhf::ByteView frame);

}  // namespace uhfd
