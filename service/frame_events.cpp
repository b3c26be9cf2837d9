#include "service/frame_events.h"

#include <string>

namespace uhfd {
namespace {

constexpr size_t kPasswordBytes = 4;
constexpr uint8_t kMultiAntennaMarker = 0xFE;
constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

nlohmann::json frameEventData(uhf::Direction direction, uhf::ByteView f, bool frame) {
  const bool sent = direction == uhf::Direction::Sent;
  const size_t password = frame ? uhf::cli::passwordPosition(direction, f) : 0;
  std::string hex;
  hex.reserve(f.size() * 2);
  for (size_t i = 0; i < f.size(); ++i) {
    if (password != 0 && i >= password && i < password + kPasswordBytes) {
      hex += "**";
    } else {
      hex += kDigits[f[i] >> 4];
      hex += kDigits[f[i] & 0x0F];
    }
  }
  nlohmann::json data = {
      {"direction", sent ? "sent" : "received"}, {"hex", hex}, {"code", 0}, {"status", nullptr}};
  if (!frame) {
    data["text"] = f.empty() || f[0] != 0xAA ? "noise" : "broken frame";
    return data;
  }
  data["text"] = uhf::cli::describeFrame(direction, f);
  // AA, one or two length bytes, [FE antenna in multi-antenna replies], code, [status].
  if (f.size() < 4) return data;
  size_t at = (f[1] & 0x80) ? 3 : 2;
  if (!sent && at + 2 < f.size() && f[at] == kMultiAntennaMarker) at += 2;
  if (at < f.size() - 1) data["code"] = f[at];
  if (!sent && at + 1 < f.size() - 1) data["status"] = f[at + 1];
  return data;
}

bool FrameEvents::active(int64_t now) {
  if (!checked_ || now - checkedAt_ >= kWantedCheckMs) {
    if (!checked_) windowStart_ = now;
    checked_ = true;
    checkedAt_ = now;
    const bool was = active_;
    active_ = wanted_();
    if (active_ && !was) {
      // Bytes seen while nobody listened were not kept: start on a clean frame boundary.
      sent_ = {};
      received_ = {};
    }
  }
  return active_;
}

void FrameEvents::bytes(uhf::Direction direction, uhf::ByteView bytes) {
  const int64_t now = clock_();
  if (!active(now)) return;
  uhf::cli::FrameSplitter& splitter = direction == uhf::Direction::Sent ? sent_ : received_;
  for (const uhf::cli::FrameSplitter::Piece& piece : splitter.feed(bytes)) {
    if (now - windowStart_ >= 1000) {
      windowStart_ = now;
      inWindow_ = 0;
    }
    if (inWindow_ >= kMaxPerSecond) {
      ++skipped_;
      continue;
    }
    ++inWindow_;
    nlohmann::json data = frameEventData(direction, piece.bytes, piece.frame);
    if (skipped_ != 0) {
      data["text"] = data["text"].get<std::string>() + " (" + std::to_string(skipped_) +
                     " frames before this one not shown)";
      skipped_ = 0;
    }
    publish_(std::move(data));
  }
}

}  // namespace uhfd
