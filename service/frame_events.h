// reader.frame events: whole frames as they cross a reader's link, un-stuffed (as the
// library's frame listener hands them over), with the passwords of tag-access requests masked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "uhflink.hpp"

namespace uhfd {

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
// A reply that broke off comes with what arrived of it and the link error that ended it
// (a "linkError" field then says so).
nlohmann::json frameEventData(uhf::Direction direction, uhf::ByteView frame,
                              uhf::LinkCause cause = uhf::LinkCause::Ok);

}  // namespace uhfd
