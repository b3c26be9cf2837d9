#include "link/exchange.h"

#include <algorithm>

namespace uhf {

bool passes(ReplyRule rule, uint8_t status) {
  switch (rule) {
    case ReplyRule::Status0:
      return status == 0x00;
    case ReplyRule::Bit7Clear:
    case ReplyRule::TagAccess:
      return (status & 0x80) == 0;
    case ReplyRule::Own:
      return true;
  }
  return false;
}

namespace {

// However long a reader goes on talking, the next request waits no longer than this for the
// line to fall quiet (the longest command time-out).
constexpr uint32_t kSettleLimitMs = 10000;

// The reply of an exchange that gave up may still arrive, and the protocol has no sequence
// numbers to tell it from the next request's. So after such an exchange the line must be
// quiet for a whole bridge read time-out (2000 ms as every open sets it) before a request
// goes out; what arrives meanwhile is dropped, and shown to the transport listener.
void settle(Bridge& bridge) {
  if (!bridge.unsettled()) return;
  const uint32_t start = bridge.tickMs();
  uint8_t dropped[256];
  for (;;) {
    bridge.expect(0);
    uint32_t got = 0;
    const int result = bridge.read(dropped, sizeof dropped, &got);
    if (result != kBridgeOk || got == 0) break;  // quiet, or nothing more will come
    bridge.notify(UHF_DIRECTION_RECEIVED, dropped, std::min<uint32_t>(got, sizeof dropped));
    if (bridge.tickMs() - start > kSettleLimitMs) break;
  }
  bridge.setUnsettled(false);
}

}  // namespace

bool refuse(DeviceHandle handle) {
  HandleLease lease(handle);
  if (lease) lease.bridge()->setLinkError(UHF_LINK_NOT_SENT);
  return false;
}

bool send(DeviceHandle handle, const CommandFrame& frame) {
  HandleLease lease(handle);
  if (!lease) return false;
  lease.bridge()->setLastReply({});
  const bool written = WriteFrame(handle, frame.data(), frame.size()) == 1;
  lease.bridge()->notifyFrame(UHF_DIRECTION_SENT, frame.data(), frame.size(),
                              written ? UHF_LINK_OK : lease.bridge()->linkError());
  return written;
}

bool transfer(DeviceHandle handle, CommandFrame& frame, Reply& reply) {
  // One lease for the write and the read: a call from another thread cannot come between.
  HandleLease lease(handle);
  if (!lease) return false;
  if (!frame.seal()) return refuse(handle);
  settle(*lease.bridge());
  return send(handle, frame) && reply.read(handle, frame.command());
}

Outcome exchange(DeviceHandle handle, CommandFrame& frame, Reply& reply) {
  HandleLease lease(handle);
  if (!transfer(handle, frame, reply)) return Outcome::LinkFailed;
  return judge(handle, frame, reply);
}

Outcome judge(DeviceHandle handle, const CommandFrame& frame, const Reply& reply) {
  HandleLease lease(handle);
  if (!lease) return Outcome::LinkFailed;
  if (!reply.hasStatus()) {
    lease.bridge()->setLinkError(UHF_LINK_REPLY_TOO_SHORT);
    return Outcome::LinkFailed;
  }
  if (reply.code() != frame.sentCode()) {
    lease.bridge()->setLinkError(UHF_LINK_WRONG_CODE);
    return Outcome::EchoMismatch;
  }
  return passes(frame.command().rule, reply.status()) ? Outcome::Accepted : Outcome::Rejected;
}

void echoAccepted(DeviceHandle handle) {
  HandleLease lease(handle);
  if (lease && lease.bridge()->linkError() == UHF_LINK_WRONG_CODE) {
    lease.bridge()->setLinkError(UHF_LINK_OK);
  }
}

int exchangeOnly(DeviceHandle handle, CommandFrame& frame) {
  Reply reply;
  return accepted(exchange(handle, frame, reply)) ? 1 : 0;
}

bool exchangeFor(DeviceHandle handle, CommandFrame&& frame, Reply& reply, size_t count) {
  return accepted(exchange(handle, frame, reply)) && reply.holds(0, count);
}

bool collect(DeviceHandle handle, const Command& command, Reply& reply) {
  HandleLease lease(handle);
  if (!lease) return false;
  lease.bridge()->setLastReply({});
  if (!reply.read(handle, command)) return false;
  if (!reply.hasStatus()) {
    lease.bridge()->setLinkError(UHF_LINK_REPLY_TOO_SHORT);
    return false;
  }
  return true;
}

}  // namespace uhf
