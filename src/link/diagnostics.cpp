// The link diagnostics exports: per-handle link error, last reply, listeners, and the texts of
// link and tag error values.
#include "link/bridge.h"
#include "uhflink.h"

using uhf::Bridge;
using uhf::HandleLease;

// No lease for these two: they may be asked for while a call runs (from a listener, say).
int UhfGetLinkError(DeviceHandle handle) noexcept {
  int error = UHF_LINK_BAD_HANDLE;
  uhf::inspect(
      handle, [](const Bridge& bridge, void* out) { *static_cast<int*>(out) = bridge.linkError(); },
      &error);
  return error;
}

int UhfGetLastReply(DeviceHandle handle, unsigned char* code, unsigned char* status) noexcept {
  Bridge::LastReply last;
  uhf::inspect(
      handle,
      [](const Bridge& bridge, void* out) {
        *static_cast<Bridge::LastReply*>(out) = bridge.lastReply();
      },
      &last);
  if (!last.valid) return 0;
  if (code != nullptr) *code = last.code;
  if (status != nullptr) *status = last.status;
  return 1;
}

int UhfSetTransportListener(DeviceHandle handle, UhfTransportListener listener,
                            void* context) noexcept {
  HandleLease lease(handle);
  if (!lease) return 0;
  lease.bridge()->setListener(listener, context);
  return 1;
}

int UhfSetFrameListener(DeviceHandle handle, UhfFrameListener listener, void* context) noexcept {
  HandleLease lease(handle);
  if (!lease) return 0;
  lease.bridge()->setFrameListener(listener, context);
  return 1;
}

const char* UhfLinkErrorText(int linkError) noexcept {
  switch (linkError) {
    case UHF_LINK_OK:
      return "no link error";
    case UHF_LINK_NO_REPLY:
      return "no reply within the command's time-out";
    case UHF_LINK_INCOMPLETE:
      return "reply incomplete within the time-out";
    case UHF_LINK_FRAMING:
      return "malformed reply frame";
    case UHF_LINK_CRC:
      return "CRC mismatch";
    case UHF_LINK_WRITE_FAILED:
      return "request could not be sent";
    case UHF_LINK_DEVICE_GONE:
      return "device gone";
    case UHF_LINK_REPLY_TOO_SHORT:
      return "reply too short";
    case UHF_LINK_NOT_SENT:
      return "request refused; nothing sent";
    case UHF_LINK_BAD_HANDLE:
      return "bad handle (not open)";
    case UHF_LINK_WRONG_CODE:
      return "reply to another command";
    case UHF_LINK_BUSY:
      return "handle busy (called from its own listener)";
    default:
      return "unknown link error";
  }
}

const char* UhfTagErrorText(int errorCode) noexcept {
  // Gen2 error codes (the tag's backscattered error code).
  switch (errorCode) {
    case 0x00:
      return "other error";
    case 0x01:
      return "not supported";
    case 0x02:
      return "insufficient privileges";
    case 0x03:
      return "memory overrun";
    case 0x04:
      return "memory locked";
    case 0x05:
      return "crypto suite error";
    case 0x06:
      return "command not encapsulated";
    case 0x07:
      return "response buffer overflow";
    case 0x08:
      return "security timeout";
    case 0x0B:
      return "insufficient power";
    case 0x0F:
      return "non-specific error";
    case 0xFF:
      return "no tag error";
    default:
      return "unknown tag error";
  }
}
