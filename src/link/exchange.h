// The one exchange every command export runs: seal the frame, write it, read one reply with
// the command's reader and time-out, test that the reply carries a status byte, echoes the
// code exactly as sent and passes the command's reply rule. One attempt; nothing is retried.
#pragma once

#include "link/command_frame.h"
#include "link/reply.h"

namespace uhf {

enum class Outcome {
  LinkFailed,    // refused before sending, write or read failed, or no status byte
  EchoMismatch,  // the reply echoes another code (bit 7 included)
  Rejected,      // the status byte fails the command's reply rule
  Accepted,
};

// Refuses a call before anything is sent: the handle's link error says UHF_LINK_NOT_SENT.
// Always false.
bool refuse(DeviceHandle handle);

// Whether the handle is open and every pointer an export would dereference is there. A call
// that fails either test is refused before anything is sent or written (UHF_LINK_BAD_HANDLE,
// UHF_LINK_NOT_SENT).
template <class... T>
bool present(DeviceHandle handle, const T*... pointers) {
  if (bridgeOf(handle) == nullptr) return false;
  if (((pointers != nullptr) && ...)) return true;
  return refuse(handle);
}

// Writes a sealed frame (and shows it to the frame listener); false when the write failed.
bool send(DeviceHandle handle, const CommandFrame& frame);

// Write, then read; false on any link-level failure. A frame that cannot be sealed is refused
// with nothing sent.
bool transfer(DeviceHandle handle, CommandFrame& frame, Reply& reply);

// The tests of a reply that transfer() brought: status byte present, echo, reply rule.
Outcome judge(DeviceHandle handle, const CommandFrame& frame, const Reply& reply);

// transfer() and judge(). Rule Own passes every status: the export judges it.
Outcome exchange(DeviceHandle handle, CommandFrame& frame, Reply& reply);
inline Outcome exchange(DeviceHandle handle, CommandFrame&& frame, Reply& reply) {
  return exchange(handle, frame, reply);
}

// The whole export for commands whose only result is success or failure.
int exchangeOnly(DeviceHandle handle, CommandFrame& frame);
inline int exchangeOnly(DeviceHandle handle, CommandFrame&& frame) {
  return exchangeOnly(handle, frame);
}

// The exchange of an export that copies a fixed-size payload: accepted, and the payload holds
// `count` bytes (a shorter reply fails like a lost one). Only then may the export write.
bool exchangeFor(DeviceHandle handle, CommandFrame&& frame, Reply& reply, size_t count);

// For the exports that only collect further replies of an earlier command: read one frame
// (false also when it carries no status byte).
bool collect(DeviceHandle handle, const Command& command, Reply& reply);

inline bool accepted(Outcome outcome) {
  return outcome == Outcome::Accepted;
}

// For an export that tests the echoed code its own way and found it to be its command's:
// the exact-echo test's UHF_LINK_WRONG_CODE does not stand.
void echoAccepted(DeviceHandle handle);

// Whether a status byte passes a reply rule (Own always passes).
bool passes(ReplyRule rule, uint8_t status);

}  // namespace uhf
