#include "link/exchange.h"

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

bool transfer(DeviceHandle handle, CommandFrame& frame, Reply& reply) {
  Bridge* bridge = bridgeOf(handle);
  if (bridge == nullptr) return false;
  if (!frame.seal()) {
    bridge->setLinkError(UHF_LINK_NOT_SENT);
    return false;
  }
  return WriteFrame(handle, frame.data(), frame.size()) == 1 && reply.read(handle, frame.command());
}

Outcome exchange(DeviceHandle handle, CommandFrame& frame, Reply& reply) {
  if (!transfer(handle, frame, reply)) return Outcome::LinkFailed;
  return judge(handle, frame, reply);
}

Outcome judge(DeviceHandle handle, const CommandFrame& frame, const Reply& reply) {
  if (!reply.hasStatus()) {
    bridgeOf(handle)->setLinkError(UHF_LINK_REPLY_TOO_SHORT);
    return Outcome::LinkFailed;
  }
  if (reply.code() != frame.sentCode()) return Outcome::EchoMismatch;
  return passes(frame.command().rule, reply.status()) ? Outcome::Accepted : Outcome::Rejected;
}

int exchangeOnly(DeviceHandle handle, CommandFrame& frame) {
  Reply reply;
  return accepted(exchange(handle, frame, reply)) ? 1 : 0;
}

bool exchangeFor(DeviceHandle handle, CommandFrame&& frame, Reply& reply, size_t count) {
  return accepted(exchange(handle, frame, reply)) && reply.holds(0, count);
}

bool collect(DeviceHandle handle, const Command& command, Reply& reply) {
  if (bridgeOf(handle) == nullptr || !reply.read(handle, command)) return false;
  if (!reply.hasStatus()) {
    bridgeOf(handle)->setLinkError(UHF_LINK_REPLY_TOO_SHORT);
    return false;
  }
  return true;
}

}  // namespace uhf
