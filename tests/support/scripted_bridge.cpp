#include "support/scripted_bridge.h"

#include "support/frames.h"

namespace uhf::test {

void ScriptedBridge::queue(const std::vector<uint8_t>& wire, uint32_t firstDelayMs,
                           uint32_t perByteDelayMs) {
  for (size_t i = 0; i < wire.size(); ++i) {
    incoming_.push_back({wire[i], i == 0 ? firstDelayMs : perByteDelayMs, false});
  }
}

void ScriptedBridge::queueFrame(const std::vector<uint8_t>& frame, uint32_t firstDelayMs,
                                uint32_t perByteDelayMs) {
  queue(stuff(frame), firstDelayMs, perByteDelayMs);
}

void ScriptedBridge::queueStale(const std::vector<uint8_t>& wire) {
  for (uint8_t b : wire)
    incoming_.push_back({b, 0, true});
}

int ScriptedBridge::calls(Op op) const {
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

bool ScriptedBridge::record(Op op) {
  log_.push_back(op);
  const int n = ++counts_[op];
  if (failingAll_.count(op)) return true;
  auto it = failing_.find(op);
  return it != failing_.end() && it->second.count(n) > 0;
}

int ScriptedBridge::setUartConfig(uint32_t baud, int, int, int, int) {
  if (gone_) return kBridgeGone;
  if (record(Op::SetUartConfig)) return kBridgeIoError;
  baud_ = baud;
  return kBridgeOk;
}

int ScriptedBridge::setTimeouts(uint32_t readMs, uint32_t) {
  if (gone_) return kBridgeGone;
  if (record(Op::SetTimeouts)) return kBridgeIoError;
  readTimeoutMs_ = readMs;
  return kBridgeOk;
}

int ScriptedBridge::flushBuffers(bool, bool receive) {
  if (gone_) return kBridgeGone;
  if (record(Op::Flush)) return kBridgeIoError;
  if (receive) std::erase_if(incoming_, [](const Incoming& in) { return in.stale; });
  return kBridgeOk;
}

int ScriptedBridge::write(const uint8_t* bytes, uint32_t count, uint32_t* written) {
  if (gone_) return kBridgeGone;
  if (record(Op::Write)) return kBridgeIoError;
  written_.insert(written_.end(), bytes, bytes + count);
  *written = count;
  return kBridgeOk;
}

int ScriptedBridge::read(uint8_t* bytes, uint32_t count, uint32_t* got) {
  *got = 0;
  if (gone_) return kBridgeGone;
  if (record(Op::Read)) return kBridgeIoError;
  uint32_t n = 0;
  while (n < count) {
    if (incoming_.empty()) break;
    Incoming& next = incoming_.front();
    if (next.delayMs > readTimeoutMs_) {
      // The byte is still on its way when the bridge's own read time-out runs out.
      now_ += readTimeoutMs_;
      next.delayMs -= readTimeoutMs_;
      break;
    }
    now_ += next.delayMs;
    bytes[n++] = next.byte;
    incoming_.pop_front();
  }
  if (n == 0) {
    if (incoming_.empty()) now_ += readTimeoutMs_;
    return kBridgeTimeout;
  }
  *got = n;
  return kBridgeOk;
}

void ScriptedBridge::sleepMs(uint32_t ms) {
  log_.push_back(Op::Sleep);
  ++counts_[Op::Sleep];
  now_ += ms;
}

}  // namespace uhf::test
