#include "trace.h"

#include <array>

#include "output.h"

namespace uhf::cli {

std::string_view commandName(uint8_t code) {
  switch (code & 0x7F) {
    case 0x00:
      return "GetPaStatus";
    case 0x01:
      return "GetPower";
    case 0x02:
      return "SetPower";
    case 0x03:
      return "CheckANT";
    case 0x04:
      return "ChooseANT";
    case 0x05:
      return "GetFrequency";
    case 0x06:
      return "SetFrequency";
    case 0x07:
      return "GetVersion";
    case 0x0A:
      return "GetReaderUID";
    case 0x0B:
      return "TransparentOn";
    case 0x10:
      return "Inventory";
    case 0x11:
      return "InventoryWithParameter";
    case 0x12:
      return "StopOperation";
    case 0x13:
      return "ReadDataByEPC";
    case 0x14:
      return "WriteDataByEPC";
    case 0x15:
      return "EraseDataByEPC";
    case 0x16:
      return "LockMemByEPC";
    case 0x17:
      return "KillTagByEPC";
    case 0x18:
      return "InventorySingleTag";
    case 0x19:
      return "BlockWriteDataByEPC";
    case 0x1B:
      return "TransparentOff";
    case 0x20:
      return "ReadDataFromSingleTag";
    case 0x21:
      return "WriteDataToSingleTag";
    case 0x22:
      return "EraseDataFromSingleTag";
    case 0x23:
      return "LockMemFromSingleTag";
    case 0x24:
      return "KillSingleTag";
    case 0x25:
      return "BlockWriteDataToSingleTag";
    case 0x26:
      return "ReadDataFromMultiTag";
    case 0x30:
      return "GetRegister";
    case 0x31:
      return "SetRegister";
    case 0x32:
      return "ResetRegister";
    case 0x33:
      return "SaveRegister";
    case 0x38:
      return "AddFilter";
    case 0x39:
      return "DeleteFilterByIndex";
    case 0x3A:
      return "GetFilterByIndex";
    case 0x3B:
      return "SelectFilterByIndex";
    case 0x43:
      return "SetSAM";
    case 0x44:
      return "GetInfoSAMtoSRA";
    case 0x45:
      return "GetInfoSAMtoSRB";
    case 0x50:
      return "EnterSleepMode";
    case 0x53:
      return "UpdateInit";
    case 0x54:
      return "UpdateSendRN32";
    case 0x56:
      return "UpdateSendSize";
    case 0x57:
      return "UpdateSendData";
    case 0x58:
      return "UpdateCommit";
    case 0x70:
      return "WriteSRtoTagByEPC";
    case 0x71:
      return "WriteSRtoTagSingle";
    case 0x72:
      return "GetSR";
    default:
      return {};
  }
}

namespace {

// Requests that open with a 4-byte access or kill password: the trace never shows it.
bool carriesPassword(uint8_t code) {
  const uint8_t c = code & 0x7F;
  return (c >= 0x13 && c <= 0x17) || c == 0x19 || (c >= 0x20 && c <= 0x26) || c == 0x70 ||
         c == 0x71;
}
constexpr size_t kPasswordSize = 4;
constexpr const char* kHidden = "**";

// Hex of `bytes` with the un-stuffed frame positions [from, from + count) shown as "**". On
// the wire a position may be an escape byte and the byte it carries: both are hidden.
std::string hexHiding(ByteView bytes, bool stuffed, size_t from, size_t count) {
  std::string text;
  size_t position = 0;
  bool escaped = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool escape = stuffed && !escaped && bytes[i] == 0xFF && i > 0 && i + 1 < bytes.size();
    const bool hidden = position >= from && position < from + count;
    if (!text.empty()) text += ' ';
    text += hidden ? std::string(kHidden) : byteHex(bytes[i]);
    escaped = escape;
    if (!escape) ++position;
  }
  return text;
}

}  // namespace

std::vector<FrameSplitter::Piece> FrameSplitter::feed(ByteView bytes) {
  std::vector<Piece> pieces;
  auto flushNoise = [&] {
    if (!noise_.empty()) pieces.push_back({false, noise_, noise_});
    noise_.clear();
  };
  auto breakFrame = [&] {
    pieces.push_back({false, frame_, wire_});
    frame_.clear();
    wire_.clear();
    inFrame_ = escaped_ = false;
  };
  for (uint8_t b : bytes) {
    if (!inFrame_) {
      if (b != 0xAA) {
        noise_.push_back(b);
        continue;
      }
      flushNoise();
      inFrame_ = true;
      frame_ = {b};
      wire_ = {b};
      continue;
    }
    if (escaped_) {
      escaped_ = false;
      wire_.push_back(b);
      frame_.push_back(b);
      if (b != 0xAA && b != 0x55 && b != 0xFF) breakFrame();
    } else if (b == 0xFF) {
      escaped_ = true;
      wire_.push_back(b);
    } else if (b == 0xAA) {
      breakFrame();  // a start byte inside a frame: the frame before it is broken
      inFrame_ = true;
      frame_ = {b};
      wire_ = {b};
    } else {
      frame_.push_back(b);
      wire_.push_back(b);
      if (b == 0x55) {
        pieces.push_back({true, frame_, wire_});
        frame_.clear();
        wire_.clear();
        inFrame_ = false;
      }
    }
    if (frame_.size() > 4096) breakFrame();  // nothing this long is a frame
  }
  return pieces;
}

std::string describeFrame(Direction direction, ByteView f) {
  const bool sent = direction == Direction::Sent;
  std::string line = sent ? "--> " : "<-- ";
  if (f.size() < 4) return line + "short frame";
  size_t at = (f[1] & 0x80) ? 3 : 2;  // the long form has two length bytes
  std::optional<uint8_t> antenna;
  if (!sent && f[at] == 0xFE && at + 2 < f.size()) {
    antenna = f[at + 1];
    at += 2;
  }
  if (at + 1 >= f.size()) return line + "frame without a code";
  const uint8_t code = f[at];
  const bool crc = code & 0x80;
  std::string_view name = commandName(code);
  if (name.empty() && ((code & 0x5F) == 0x10 || (code & 0x5F) == 0x11)) name = "Inventory";
  line += name.empty() ? std::string("unknown command") : std::string(name);
  line += " (" + byteHex(code) + (crc ? ", crc)" : ")");
  if (antenna) line += " antenna " + byteHex(*antenna);
  size_t end = f.size() - 1 - (crc ? 2 : 0);  // the CRC and end byte are no payload
  size_t body = at + 1;
  if (!sent) {
    if (body < end) {
      line += " status " + byteHex(f[body]);
      ++body;
    }
  }
  if (body < end) {
    const size_t hidden = sent && carriesPassword(code) ? kPasswordSize : 0;
    line += (sent ? " params " : " payload ") +
            hexHiding(f.subspan(body, end - body), false, 0, hidden);
  }
  return line;
}

size_t passwordPosition(Direction direction, ByteView frame) {
  if (direction != Direction::Sent || frame.size() < 4) return 0;
  const size_t at = (frame[1] & 0x80) ? 3 : 2;
  return at < frame.size() && carriesPassword(frame[at]) ? at + 1 : 0;
}

void Trace::bytes(Direction direction, ByteView bytes) {
  FrameSplitter& splitter = direction == Direction::Sent ? sent_ : received_;
  for (const FrameSplitter::Piece& piece : splitter.feed(bytes)) {
    std::string line;
    if (piece.frame) {
      line = describeFrame(direction, piece.bytes);
    } else {
      line = direction == Direction::Sent ? "--> " : "<-- ";
      line += piece.bytes.empty() || piece.bytes[0] != 0xAA ? "noise" : "broken frame";
    }
    const size_t password = piece.frame ? passwordPosition(direction, piece.bytes) : 0;
    err_ << "trace: " << line << "  ["
         << hexHiding(piece.wire, true, password, password > 0 ? kPasswordSize : 0) << "]\n";
  }
}

}  // namespace uhf::cli
