// The frames on a reader's link as `reader.frame` event data: whole frames cut from the
// transport bytes, decoded in one line, passwords masked. Frames cost work only while a
// subscriber asks for them, and at most kMaxPerSecond go out per reader so that a fast link
// cannot flood the streams; how many were left out is said in the next one's text.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "trace.h"
#include "uhflink.hpp"

namespace uhfd {

// {"direction","hex","code","status","text"} for one piece of the link: a whole un-stuffed
// frame, or bytes that were none (`frame` false). Password bytes show as "**" in `hex`.
nlohmann::json frameEventData(uhf::Direction direction, uhf::ByteView bytes, bool frame);

class FrameEvents {
 public:
  static constexpr unsigned kMaxPerSecond = 200;
  // How often `wanted` is asked again: a new trace subscriber waits at most this long.
  static constexpr int64_t kWantedCheckMs = 250;

  using Wanted = std::function<bool()>;
  using Publish = std::function<void(nlohmann::json data)>;
  using Clock = std::function<int64_t()>;  // milliseconds, steady

  FrameEvents(Wanted wanted, Publish publish, Clock clock)
      : wanted_(std::move(wanted)), publish_(std::move(publish)), clock_(std::move(clock)) {}

  // Transport bytes as the link saw them (called on the worker thread, from the listener).
  void bytes(uhf::Direction direction, uhf::ByteView bytes);

 private:
  bool active(int64_t now);

  Wanted wanted_;
  Publish publish_;
  Clock clock_;
  uhf::cli::FrameSplitter sent_, received_;
  bool active_ = false;
  bool checked_ = false;  // until the first check, times are not comparable
  int64_t checkedAt_ = 0;
  int64_t windowStart_ = 0;
  unsigned inWindow_ = 0;
  uint64_t skipped_ = 0;
};

}  // namespace uhfd
