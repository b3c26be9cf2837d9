#include "link/frame_codec.h"

#include "link/bridge.h"
#include "link/hid_uart.h"

namespace uhf {
namespace {

bool needsEscape(uint8_t byte) {
  return byte == kStartByte || byte == kEndByte || byte == kEscapeByte;
}

// Why a frame that had begun did not arrive whole.
UhfLinkError midFrameError(int bridgeResult) {
  return bridgeResult == kBridgeGone ? UHF_LINK_DEVICE_GONE : UHF_LINK_INCOMPLETE;
}

void setLinkError(DeviceHandle handle, UhfLinkError error) {
  if (Bridge* bridge = bridgeOf(handle)) bridge->setLinkError(error);
}

int writeByte(DeviceHandle handle, uint8_t byte) {
  uint32_t written = 0;
  return HidUart_Write(handle, &byte, 1, &written);
}

// Pause before hunting again after a bridge read that failed at once.
constexpr uint32_t kHuntRetryPauseMs = 10;

enum class State { Hunt, Body, Escaped, End };

// Both readers are one state machine; they differ in where the CRC-mode bit sits (codeOffset
// counts the bytes ahead of the echoed code) and in whether the time-out bounds the whole
// frame or only the hunt for its start.
int readFrame(DeviceHandle handle, uint8_t* buffer, size_t capacity, int* frameLength,
              uint32_t timeoutMs, size_t codeOffset, bool wholeFrameTimeout) {
  if (buffer == nullptr || capacity < 4) {
    setLinkError(handle, UHF_LINK_FRAMING);
    return 0;
  }
  const uint32_t start = HidUart_TickMs(handle);
  State state = State::Hunt;
  size_t p = 0;
  size_t length = 0;

  auto fail = [&](UhfLinkError error) {
    setLinkError(handle, error);
    // What a frame listener sees of a frame that broke off; a CRC mismatch is found once the
    // end byte is in, so the whole frame is there to show.
    const size_t kept = state == State::Hunt ? 0 : (error == UHF_LINK_CRC ? p + 1 : p);
    if (Bridge* bridge = bridgeOf(handle)) bridge->setBrokenFrameLength(kept);
    return 0;
  };
  // Stores the byte just read at p; false when the frame can no longer fit the buffer.
  auto keep = [&]() {
    if (p == 2) {
      length = (buffer[1] & kLongFormBit) ? size_t(buffer[1] & 0x7F) * 128 + buffer[2] : buffer[1];
      // L counts at least the length byte and the code; a smaller L would never reach its end
      // and the frame would run on past the buffer.
      if (length < 2 || length + 2 > capacity) return false;
    }
    ++p;
    state = (p == length + 1) ? State::End : State::Body;
    return true;
  };

  for (;;) {
    uint32_t got = 0;
    const int result = HidUart_Read(handle, buffer + p, 1, &got);
    const uint8_t byte = buffer[p];
    switch (state) {
      case State::Hunt:
        if (result == kBridgeOk && byte == kStartByte) {
          p = 1;
          state = State::Body;
        } else if (result == kBridgeGone) {
          // A device that is gone sends nothing more: waiting out the hunt would only delay
          // the same failure.
          return fail(UHF_LINK_DEVICE_GONE);
        } else if (result != kBridgeOk && result != kBridgeTimeout) {
          // A transport that fails at once, without waiting out its read time-out, would have
          // the hunt spin until timeoutMs, and forever on a virtual clock: let time pass first.
          HidUart_SleepMs(handle, kHuntRetryPauseMs);
        }
        break;
      case State::Body:
        if (result != kBridgeOk) return fail(midFrameError(result));
        if (byte == kStartByte || byte == kEndByte) return fail(UHF_LINK_FRAMING);
        if (byte == kEscapeByte) {
          state = State::Escaped;
        } else if (!keep()) {
          return fail(UHF_LINK_FRAMING);
        }
        break;
      case State::Escaped:
        if (result != kBridgeOk) return fail(midFrameError(result));
        if (!needsEscape(byte) || !keep()) return fail(UHF_LINK_FRAMING);
        break;
      case State::End: {
        if (result != kBridgeOk) return fail(midFrameError(result));
        if (byte != kEndByte) return fail(UHF_LINK_FRAMING);
        // The code follows the length field the frame really uses. A two-byte length below
        // 128 is never built, but taking its second byte for the code would pass a CRC-mode
        // frame untested; the reply is read with the same rule.
        const size_t codeAt = ((buffer[1] & kLongFormBit) ? 3 : 2) + codeOffset;
        // A frame too short to hold its code, or one whose CRC could not fit, is malformed.
        if (codeAt > length) return fail(UHF_LINK_FRAMING);
        if (buffer[codeAt] & kCrcModeBit) {
          if (length < codeAt + 2) return fail(UHF_LINK_FRAMING);
          const uint16_t crc = Crc16(buffer + 1, length - 2);
          if (buffer[length - 1] != uint8_t(crc >> 8) || buffer[length] != uint8_t(crc)) {
            return fail(UHF_LINK_CRC);
          }
        }
        if (frameLength != nullptr) *frameLength = int(length + 2);
        setLinkError(handle, UHF_LINK_OK);
        return 1;
      }
    }
    if ((state == State::Hunt || wholeFrameTimeout) && HidUart_TickMs(handle) - start > timeoutMs) {
      return fail(state == State::Hunt ? UHF_LINK_NO_REPLY : UHF_LINK_INCOMPLETE);
    }
  }
}

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t count) {
  if (count == 0) return 0x0000;
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= uint16_t(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
  }
  return uint16_t(~crc);
}

int WriteFrame(DeviceHandle handle, const uint8_t* frame, size_t count) {
  HidUart_FlushBuffers(handle, 1, 1);
  auto failed = [handle](int result) {
    setLinkError(handle, result == kBridgeGone ? UHF_LINK_DEVICE_GONE : UHF_LINK_WRITE_FAILED);
    return 0;
  };
  if (frame == nullptr || count < 2) return failed(kBridgeBadArgument);
  if (int r = writeByte(handle, frame[0]); r != kBridgeOk) return failed(r);
  for (size_t i = 1; i + 1 < count; ++i) {
    if (needsEscape(frame[i])) {
      if (int r = writeByte(handle, kEscapeByte); r != kBridgeOk) return failed(r);
    }
    if (int r = writeByte(handle, frame[i]); r != kBridgeOk) return failed(r);
  }
  if (int r = writeByte(handle, frame[count - 1]); r != kBridgeOk) return failed(r);
  return 1;
}

int ReadFrame(DeviceHandle handle, uint8_t* buffer, size_t capacity, int* frameLength,
              uint32_t timeoutMs) {
  return readFrame(handle, buffer, capacity, frameLength, timeoutMs, 0, false);
}

int ReadFrameMultiAnt(DeviceHandle handle, uint8_t* buffer, size_t capacity, int* frameLength,
                      uint32_t timeoutMs) {
  return readFrame(handle, buffer, capacity, frameLength, timeoutMs, 2, true);
}

}  // namespace uhf
