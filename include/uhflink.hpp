// uhflink C++ API: a thin, header-only layer over the C functions of uhflink.h.
//
// It calls nothing but the C ABI, so it works with the shared library as well as the static
// one. What it adds:
//  - `uhf::Reader`: a move-only reader that opens by locator and closes in its destructor;
//  - values instead of out-pointers: spans in, vectors, arrays and small structs out;
//  - `uhf::Tag`: a tag's PC and EPC as one value (hex text, equality, hashing);
//  - enums for memory banks, lock actions and baud rates;
//  - inventories as a callback or as a range that stops the reader when the caller stops;
//  - exceptions that say what failed:
//      uhf::LinkError         no reply, time-out, framing or CRC error, device gone;
//      uhf::ReaderError       the reader answered with a failing status byte (when known);
//      uhf::TagError          the tag answered with a Gen2 error code ("memory locked", ...),
//                             with the words a block write wrote before it stopped;
//      uhf::PartialWriteError a block write stopped part way without an error code;
//      uhf::ArgumentError     the request was refused before anything was sent;
//      uhf::OpenError         the reader could not be opened.
//    All derive from uhf::Error (a std::runtime_error) and carry the operation's name.
//
//   uhf::Reader reader("sim");                      // or "/dev/ttyUSB0", "cp2110:<serial>"
//   for (const uhf::TagRead& read : reader.tags())  // one inventory
//     std::cout << read.tag.epcHex() << '\n';
//   auto tid = reader.read(reader.inventorySingle(), uhf::Bank::Tid, 0, 6).data;
//
// A Reader carries one call at a time, like its handle; different readers are independent.
#ifndef UHFLINK_HPP
#define UHFLINK_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "uhflink.h"

namespace uhf {
// The library's own internals share the namespace `uhf`; this inline namespace keeps the
// types of this header apart from them at link time.
inline namespace api1 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// UART rates, by the baud code UhfOpenPort takes.
enum class Baud : int { b9600 = 0x00, b19200 = 0x02, b57600 = 0x04, b115200 = 0x06 };

// Gen2 memory banks.
enum class Bank : uint8_t { Reserved = 0, Epc = 1, Tid = 2, User = 3 };

// One choice per lockable field; Keep leaves the field as it is on the tag.
enum class LockAction : uint8_t {
  Keep = 0,
  Lock = UHF_LOCK_LOCK,               // usable only in the secured state
  Unlock = UHF_LOCK_UNLOCK,           // usable in the open and secured states
  Permalock = UHF_LOCK_PERMALOCK,     // never usable again
  Permaunlock = UHF_LOCK_PERMAUNLOCK  // usable for good
};

// Why an exchange failed at the link level (UhfGetLinkError).
enum class LinkCause : int {
  Ok = UHF_LINK_OK,
  NoReply = UHF_LINK_NO_REPLY,
  Incomplete = UHF_LINK_INCOMPLETE,
  Framing = UHF_LINK_FRAMING,
  Crc = UHF_LINK_CRC,
  WriteFailed = UHF_LINK_WRITE_FAILED,
  DeviceGone = UHF_LINK_DEVICE_GONE,
  ReplyTooShort = UHF_LINK_REPLY_TOO_SHORT,
  NotSent = UHF_LINK_NOT_SENT,
};

enum class Direction : int { Sent = UHF_DIRECTION_SENT, Received = UHF_DIRECTION_RECEIVED };

inline std::string_view describe(LinkCause cause) {
  switch (cause) {
    case LinkCause::Ok:
      return "no link error";
    case LinkCause::NoReply:
      return "no reply within the command's time-out";
    case LinkCause::Incomplete:
      return "reply incomplete within the time-out";
    case LinkCause::Framing:
      return "malformed reply frame";
    case LinkCause::Crc:
      return "CRC mismatch";
    case LinkCause::WriteFailed:
      return "request could not be sent";
    case LinkCause::DeviceGone:
      return "device gone";
    case LinkCause::ReplyTooShort:
      return "reply too short";
    case LinkCause::NotSent:
      return "request cannot be framed; nothing sent";
  }
  return "unknown link error";
}

// The name of a Gen2 tag error code, or an empty view for a code Gen2 does not name.
inline std::string_view tagErrorName(uint8_t code) {
  switch (code) {
    case 0x00:
      return "other error";
    case 0x03:
      return "memory overrun";
    case 0x04:
      return "memory locked";
    case 0x0B:
      return "insufficient power";
    case 0x0F:
      return "non-specific error";
    default:
      return {};
  }
}

// Upper-case hex digits, no separators.
inline std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Strict hex text to bytes: digits of either case, spaces, ':' and '-' between byte pairs
// allowed, an optional "0x"; nullopt on any other character or an odd digit count.
inline std::optional<Bytes> fromHex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    int v = value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------

class Error : public std::runtime_error {
 public:
  Error(std::string operation, const std::string& detail)
      : std::runtime_error(operation + ": " + detail), operation_(std::move(operation)) {}
  // The call that failed ("read", "block write", "get power", ...).
  const std::string& operation() const noexcept { return operation_; }

 private:
  std::string operation_;
};

// Refused before anything was sent: a bad argument or a request that cannot be framed.
class ArgumentError : public Error {
 public:
  using Error::Error;
};

class OpenError : public Error {
 public:
  OpenError(const std::string& locator, const std::string& detail)
      : Error("open " + locator, detail), locator_(locator) {}
  const std::string& locator() const noexcept { return locator_; }

 private:
  std::string locator_;
};

class LinkError : public Error {
 public:
  LinkError(std::string operation, LinkCause cause)
      : Error(std::move(operation), std::string(describe(cause))), cause_(cause) {}
  LinkCause cause() const noexcept { return cause_; }

 private:
  LinkCause cause_;
};

// The reader answered but refused. The status byte is known for every call whose reply
// reached the host; `echoed` is the code it echoed when that was not the code sent.
class ReaderError : public Error {
 public:
  ReaderError(std::string operation, std::optional<uint8_t> status,
              std::optional<uint8_t> echoed = std::nullopt)
      : Error(std::move(operation), text(status, echoed)), status_(status), echoed_(echoed) {}
  std::optional<uint8_t> status() const noexcept { return status_; }
  std::optional<uint8_t> echoedCode() const noexcept { return echoed_; }

 private:
  static std::string text(std::optional<uint8_t> status, std::optional<uint8_t> echoed) {
    if (echoed) return "reader answered another command (code 0x" + toHex({&*echoed, 1}) + ")";
    if (!status) return "reader refused";
    return "reader status 0x" + toHex({&*status, 1});
  }
  std::optional<uint8_t> status_;
  std::optional<uint8_t> echoed_;
};

class TagError : public Error {
 public:
  TagError(std::string operation, uint8_t code, unsigned wordsWritten = 0, Bytes identity = {})
      : Error(std::move(operation), text(code, wordsWritten)),
        code_(code),
        wordsWritten_(wordsWritten),
        identity_(std::move(identity)) {}
  uint8_t code() const noexcept { return code_; }
  std::string_view name() const noexcept { return tagErrorName(code_); }
  unsigned wordsWritten() const noexcept { return wordsWritten_; }
  // After a block write that stopped part way: the tag's identity (PC and EPC) as it stands
  // now, for a write into the EPC bank the one to address the tag by; empty otherwise.
  const Bytes& identityAfter() const noexcept { return identity_; }

 private:
  static std::string text(uint8_t code, unsigned words) {
    std::string_view name = tagErrorName(code);
    std::string s = name.empty() ? std::string("tag error") : std::string(name);
    s += " (tag error 0x" + toHex({&code, 1}) + ")";
    if (words) s += ", " + std::to_string(words) + " words written";
    return s;
  }
  uint8_t code_;
  unsigned wordsWritten_;
  Bytes identity_;
};

class PartialWriteError : public Error {
 public:
  PartialWriteError(std::string operation, unsigned wordsWritten, Bytes identity = {})
      : Error(std::move(operation),
              "write stopped after " + std::to_string(wordsWritten) + " words"),
        wordsWritten_(wordsWritten),
        identity_(std::move(identity)) {}
  unsigned wordsWritten() const noexcept { return wordsWritten_; }
  // As TagError::identityAfter().
  const Bytes& identityAfter() const noexcept { return identity_; }

 private:
  unsigned wordsWritten_;
  Bytes identity_;
};

// ---------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------

// A tag's TagIdentity: its PC word, then its EPC words. The length follows from the PC.
class Tag {
 public:
  static constexpr size_t kCapacity = 64;

  static constexpr size_t lengthFor(uint8_t firstByte) { return (size_t(firstByte >> 3) + 1) * 2; }

  Tag() = default;  // PC 0000, no EPC

  // From PC and EPC bytes as an inventory returns them; the length must match the PC.
  static Tag fromIdentity(ByteView identity) {
    if (identity.empty() || identity.size() != lengthFor(identity[0]))
      throw ArgumentError("tag", "a tag identity is a PC word and the EPC words it counts");
    Tag tag;
    std::copy(identity.begin(), identity.end(), tag.bytes_.begin());
    tag.size_ = uint8_t(identity.size());
    return tag;
  }
  // A PC for `epc` (its length in bits 15..11, `pcFlags` in the others), then the EPC.
  static Tag fromEpc(ByteView epc, uint16_t pcFlags = 0) {
    if (epc.size() % 2 != 0 || epc.size() > kCapacity - 2)
      throw ArgumentError("tag", "an EPC is 0 to 31 whole words");
    uint16_t pc = uint16_t((epc.size() / 2) << 11 | (pcFlags & 0x07FF));
    Tag tag;
    tag.bytes_[0] = uint8_t(pc >> 8);
    tag.bytes_[1] = uint8_t(pc);
    std::copy(epc.begin(), epc.end(), tag.bytes_.begin() + 2);
    tag.size_ = uint8_t(epc.size() + 2);
    return tag;
  }
  // Hex text of the PC and EPC.
  static Tag parse(std::string_view hex) {
    std::optional<Bytes> bytes = fromHex(hex);
    if (!bytes) throw ArgumentError("tag", "not hex text: " + std::string(hex));
    return fromIdentity(*bytes);
  }

  uint16_t pc() const { return uint16_t(bytes_[0] << 8 | bytes_[1]); }
  ByteView epc() const { return {bytes_.data() + 2, size_t(size_) - 2}; }
  ByteView identity() const { return {bytes_.data(), size_}; }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  std::string hex() const { return toHex(identity()); }
  std::string epcHex() const { return toHex(epc()); }

  friend bool operator==(const Tag& a, const Tag& b) {
    return std::equal(a.identity().begin(), a.identity().end(), b.identity().begin(),
                      b.identity().end());
  }

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  uint8_t size_ = 2;
};

// The tag a command addresses: one named by its identity, or the single tag in the field.
class Target {
 public:
  Target(const Tag& tag) : tag_(tag) {}  // NOLINT: a Tag is a target
  static Target single() { return Target(); }
  bool isSingle() const { return !tag_; }
  const Tag& tag() const { return *tag_; }

 private:
  Target() = default;
  std::optional<Tag> tag_;
};

using Password = std::array<uint8_t, 4>;
// A 32-bit password as its four bytes, most significant first (Gen2 order).
inline Password password(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

using Uid = std::array<uint8_t, 12>;
struct Version {
  std::array<uint8_t, 6> head{};
  std::array<uint8_t, 3> tail{};
};
// The seven frequency setting bytes, in the order the reader reports and takes them.
struct Frequency {
  std::array<uint8_t, 7> bytes{};
};

struct TagRead {
  Tag tag;
  std::optional<uint8_t> antenna;  // multi-antenna inventories only
};

struct InventoryOptions {
  bool multiAntenna = false;         // replies carry the antenna of each tag
  std::optional<uint8_t> parameter;  // the start command's parameter byte (the reader's)
};

struct ReadResult {
  Bytes data;
  Tag tag;  // the tag that answered
};

using LockPayload = std::array<uint8_t, 3>;
inline LockPayload lockPayload(LockAction killPassword, LockAction accessPassword, LockAction epc,
                               LockAction tid, LockAction user) {
  LockPayload payload{};
  LockGenCode(int(killPassword), int(accessPassword), int(epc), int(tid), int(user),
              payload.data());
  return payload;
}

// One filter of the reader's table, as its 41-byte record (the bytes other than the
// pointer, mask length and mask are the reader's).
struct Filter {
  std::array<uint8_t, 41> record{};

  // Builds a record: pointer as Gen2 EBV, the first ceil(maskBits / 8) bytes of `mask`.
  static Filter make(uint8_t leadByte, std::array<uint8_t, 3> params, uint16_t pointer,
                     ByteView mask, uint8_t maskBits, uint8_t trailByte) {
    size_t m = (size_t(maskBits) + 7) / 8;
    if (mask.size() < m) throw ArgumentError("filter", "mask shorter than its bit count");
    if (pointer >= 0x4000) throw ArgumentError("filter", "pointer above 16383");
    Filter f;
    f.record[0] = leadByte;
    std::copy(params.begin(), params.end(), f.record.begin() + 2);
    size_t ext = pointer >= 0x80 ? 1 : 0;
    if (ext) {
      f.record[5] = uint8_t(0x80 | pointer >> 7);
      f.record[6] = uint8_t(pointer & 0x7F);
    } else {
      f.record[5] = uint8_t(pointer);
    }
    f.record[1] = uint8_t(8 + ext + m);
    f.record[7] = maskBits;
    std::copy(mask.begin(), mask.begin() + std::ptrdiff_t(m), f.record.begin() + 8);
    f.record[40] = trailByte;
    return f;
  }
  uint8_t leadByte() const { return record[0]; }
  std::array<uint8_t, 3> params() const { return {record[2], record[3], record[4]}; }
  uint16_t pointer() const {
    return record[5] & 0x80 ? uint16_t((record[5] & 0x7F) << 7 | (record[6] & 0x7F)) : record[5];
  }
  uint8_t maskBits() const { return record[7]; }
  ByteView mask() const { return {record.data() + 8, (size_t(record[7]) + 7) / 8}; }
  uint8_t trailByte() const { return record[40]; }
};

struct SamResponse {
  Bytes data;
  uint8_t sw1 = 0;
  uint8_t sw2 = 0;
  // 0x00, or 0x81 when the reader flagged the SAM's answer (SW1 SW2 then tell why).
  uint8_t readerStatus = 0;
  uint16_t sw() const { return uint16_t(sw1 << 8 | sw2); }
};

struct StatusWords {
  uint8_t sw1 = 0;
  uint8_t sw2 = 0;
  uint8_t readerStatus = 0;  // as in SamResponse
};

// The memory areas of a multi-tag read.
struct MemoryArea {
  Bank bank = Bank::Epc;
  uint16_t pointer = 0;  // in words
  uint8_t words = 0;
};
struct MultiReadRequest {
  MemoryArea first;
  std::optional<MemoryArea> second;
  Password password{};
  uint8_t optionBits = 0;  // option bits above bit 0 (the reader's); bit 0 follows `second`
  std::array<uint8_t, 2> trailing{};  // the reader's two trailing parameter bytes
  bool multiAntenna = false;
};
struct MultiTagData {
  Tag tag;
  std::optional<uint8_t> antenna;
  Bytes first;
  std::optional<Bytes> second;
};

namespace detail {

// Gen2 EBV of a word pointer; pointers of 14 bits and more cannot be expressed.
inline std::array<uint8_t, 2> ebv(uint32_t pointer, const char* operation) {
  if (pointer >= 0x4000) throw ArgumentError(operation, "word pointer above 16383");
  if (pointer < 0x80) return {uint8_t(pointer), 0};
  return {uint8_t(0x80 | pointer >> 7), uint8_t(pointer & 0x7F)};
}

inline std::array<uint8_t, 4> ebvArea(const MemoryArea& area, const char* operation) {
  auto p = ebv(area.pointer, operation);
  if (p[0] & 0x80) return {uint8_t(area.bank), p[0], p[1], area.words};
  return {uint8_t(area.bank), p[0], area.words, 0};
}

// Keeps the last frame received on a handle, un-stuffed, so that a failed call can name the
// status byte the reader sent even where the C function does not hand it back.
class ReplyTap {
 public:
  void reset() {
    size_ = 0;
    complete_ = false;
    inFrame_ = false;
    escaped_ = false;
    sent_ = 0;
  }
  void sent(size_t count) { sent_ += count; }
  size_t bytesSent() const { return sent_; }
  void received(ByteView bytes) {
    for (uint8_t b : bytes) {
      if (!inFrame_) {
        if (b == 0xAA) begin();
        continue;
      }
      if (escaped_) {
        escaped_ = false;
        push(b);
      } else if (b == 0xFF) {
        escaped_ = true;
      } else if (b == 0xAA) {
        begin();
      } else if (b == 0x55) {
        push(b);
        inFrame_ = false;
        complete_ = true;
      } else {
        push(b);
      }
    }
  }
  // The status byte and echoed code of the last whole reply, when it holds them.
  std::optional<uint8_t> status() const { return byteAt(1); }
  std::optional<uint8_t> code() const { return byteAt(0); }

 private:
  void begin() {
    size_ = 0;
    complete_ = false;
    escaped_ = false;
    inFrame_ = true;
    push(0xAA);
  }
  void push(uint8_t b) {
    if (size_ < frame_.size()) frame_[size_++] = b;
  }
  // Byte `index` after the length field (0: the echoed code), skipping the marker and
  // antenna byte of the multi-antenna form.
  std::optional<uint8_t> byteAt(size_t index) const {
    if (!complete_ || size_ < 4) return std::nullopt;
    size_t at = (frame_[1] & 0x80) ? 3 : 2;
    if (frame_[at] == 0xFE) at += 2;
    at += index;
    if (at + 1 >= size_) return std::nullopt;  // the end byte is no field
    return frame_[at];
  }
  std::array<uint8_t, 2048> frame_{};
  size_t size_ = 0;
  bool complete_ = false;
  bool inFrame_ = false;
  bool escaped_ = false;
  size_t sent_ = 0;
};

}  // namespace detail

class Reader;

// A running inventory as an input range of TagRead. Leaving it before the reader's stream
// ended (break, exception, destruction) stops the reader. Frames that arrive broken are
// skipped (see brokenFrames()); a device that goes away ends it with LinkError. The Reader
// must stay where it is while the stream lives.
class InventoryStream {
 public:
  class iterator {
   public:
    using value_type = TagRead;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const TagRead& operator*() const { return stream_->current(); }
    const TagRead* operator->() const { return &stream_->current(); }
    iterator& operator++() {
      stream_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) {
      return it.stream_ == nullptr || it.stream_->done();
    }

   private:
    friend class InventoryStream;
    explicit iterator(InventoryStream* stream) : stream_(stream) {}
    InventoryStream* stream_ = nullptr;
  };

  InventoryStream(InventoryStream&& other) noexcept
      : reader_(std::exchange(other.reader_, nullptr)),
        options_(other.options_),
        current_(other.current_),
        started_(other.started_),
        done_(other.done_) {}
  InventoryStream& operator=(InventoryStream&&) = delete;
  ~InventoryStream() { finish(); }

  iterator begin() {
    if (!started_) {
      started_ = true;
      start();
      next();
    }
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

  // Stops the reader now if the stream is still running; errors of the stop are swallowed.
  void finish() noexcept;
  // Frames skipped because they arrived broken (CRC, framing) while the stream ran on.
  unsigned brokenFrames() const { return broken_; }
  bool done() const { return done_; }
  const TagRead& current() const { return current_; }

 private:
  friend class Reader;
  InventoryStream(Reader& reader, InventoryOptions options) : reader_(&reader), options_(options) {}
  void start();
  void next();

  Reader* reader_;
  InventoryOptions options_;
  TagRead current_;
  bool started_ = false;
  bool done_ = false;
  unsigned broken_ = 0;
};

class Reader {
 public:
  using Listener = std::function<void(Direction, ByteView)>;

  // The attached readers that can be opened now, by their bridge serial strings.
  static std::vector<std::string> list() {
    char text[1024] = {};
    int count = UhfSearchHids(text);
    std::vector<std::string> serials;
    if (count <= 0) return serials;
    std::string_view all(text);
    while (!all.empty()) {
      size_t bar = all.find('|');
      serials.emplace_back(all.substr(0, bar));
      if (bar == std::string_view::npos) break;
      all.remove_prefix(bar + 1);
    }
    return serials;
  }

  // Opens by locator: "sim", "sim:<options>", "serial:<path>" or a path, "cp2110:<serial>",
  // or a CP2110 serial string.
  explicit Reader(const std::string& locator, Baud baud = Baud::b115200)
      : state_(std::make_unique<State>()) {
    DeviceHandle handle = nullptr;
    if (UhfOpenDevice(&handle, locator.c_str(), int(baud)) != 1) {
      if (handle != nullptr) UhfClosePort(&handle);
      throw OpenError(locator, "cannot open the reader");
    }
    state_->handle = handle;
    state_->owned = true;
    attach();
  }

  // Works on a handle opened elsewhere; the handle stays open when the Reader goes.
  static Reader borrow(DeviceHandle handle) { return Reader(handle); }

  Reader(Reader&&) noexcept = default;
  Reader& operator=(Reader&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Reader() { close(); }

  DeviceHandle handle() const { return state_->handle; }
  // CRC mode for every later request.
  void setCrc(bool on) { state_->crc = on; }
  bool crc() const { return state_->crc; }
  // Sees every byte sent and received, as it travels on the wire (stuffed); null: none.
  void setTransportListener(Listener listener) { state_->listener = std::move(listener); }
  LinkCause lastLinkError() const { return LinkCause(UhfGetLinkError(handle())); }

  // --- identity and modes
  Version version() {
    Version v;
    call("get version", UhfGetVersion(begin(), v.head.data(), v.tail.data(), crcFlag()));
    return v;
  }
  Uid uid() {
    Uid uid{};
    call("get UID", UhfGetReaderUID(begin(), uid.data(), crcFlag()));
    return uid;
  }
  void sleep() { call("sleep", UhfEnterSleepMode(begin(), crcFlag())); }
  void stop() { call("stop", UhfStopOperation(begin(), crcFlag())); }
  void setTransparent(bool on) {
    unsigned char status = 0xFF;
    call("transparent transfer", UhfSetTransparentTransfer(begin(), on, &status, crcFlag()));
  }

  // --- radio
  // The power amplifier's state; the reader reports a fault as a failing status.
  uint8_t paStatus() {
    unsigned char status = 0xFF;
    call("get PA status", UhfGetPaStatus(begin(), &status, crcFlag()));
    return status;
  }
  uint8_t power() {
    unsigned char power = 0;
    call("get power", UhfGetPower(begin(), &power, crcFlag()));
    return power;
  }
  void setPower(uint8_t power0, uint8_t power1) {
    call("set power", UhfSetPower(begin(), power0, power1, crcFlag()));
  }
  Frequency frequency() {
    Frequency f;
    auto& b = f.bytes;
    call("get frequency",
         UhfGetFrequency(begin(), &b[0], &b[1], &b[2], &b[4], &b[5], &b[6], crcFlag()));
    return f;
  }
  void setFrequency(const Frequency& f) {
    const auto& b = f.bytes;
    call("set frequency", UhfSetFrequency(begin(), b[0], b[1], &b[2], b[4], b[5], b[6], crcFlag()));
  }

  // --- registers (a 512-byte space)
  // `length` 0 reads to the end of the space.
  Bytes readRegisters(uint16_t address, uint16_t length) {
    if (address >= 512 || address + length > 512)
      throw ArgumentError("read registers", "outside the 512-byte register space");
    Bytes data(length ? length : 512 - address);
    unsigned char status = 0xFF;
    int ok = UhfGetRegister(begin(), address, length, &status, data.data(), crcFlag());
    statusCall("read registers", ok, status);
    return data;
  }
  void writeRegisters(uint16_t address, ByteView data) {
    if (data.empty() || address >= 512 || address + data.size() > 512)
      throw ArgumentError("write registers", "outside the 512-byte register space");
    unsigned char status = 0xFF;
    int ok = UhfSetRegister(begin(), address, int(data.size()), data.data(), &status, crcFlag());
    statusCall("write registers", ok, status);
  }
  void resetRegisters() { call("reset registers", UhfResetRegister(begin(), crcFlag())); }
  void saveRegisters() { call("save registers", UhfSaveRegister(begin(), crcFlag())); }

  // --- antennas (the encodings are the reader's)
  uint8_t multiAntenna() {
    unsigned char setting = 0;
    call("get antenna setting", UhfGetMultiANT(begin(), &setting, crcFlag()));
    return setting;
  }
  void setMultiAntenna(uint8_t setting) {
    call("set antenna setting", UhfSetMultiANT(begin(), &setting, crcFlag()));
  }
  uint8_t checkAntenna() {
    unsigned char result = 0;
    call("check antenna", UhfCheckANT(begin(), &result, crcFlag()));
    return result;
  }
  void chooseAntenna(uint8_t antenna) {
    call("choose antenna", UhfChooseANT(begin(), antenna, crcFlag()));
  }

  // --- inventory
  // One tag in one request.
  Tag inventorySingle() {
    Tag tag;
    withIdentity(
        "single-tag inventory",
        [&](unsigned char* id, unsigned char* len) {
          return UhfInventorySingleTag(begin(), len, id, crcFlag());
        },
        tag);
    return tag;
  }
  // The tags of one inventory, as they arrive; see InventoryStream.
  InventoryStream tags(InventoryOptions options = {}) { return InventoryStream(*this, options); }
  // Calls `onTag(const TagRead&)` per tag; when it returns false the reader is stopped.
  template <class F>
  void inventory(F&& onTag, InventoryOptions options = {}) {
    InventoryStream stream = tags(options);
    for (const TagRead& read : stream) {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, const TagRead&>, void>) {
        onTag(read);
      } else if (!onTag(read)) {
        break;
      }
    }
  }
  // The reader reads memory from every tag in its field; `onTag(const MultiTagData&)` per
  // tag, returning false (or void: go on) as for inventory(). The reader is stopped after.
  template <class F>
  void readMultiTag(const MultiReadRequest& request, F&& onTag) {
    startMultiTag(request);
    struct Stopper {
      Reader* reader;
      ~Stopper() { reader->stopQuietly(); }
    } stopper{this};
    MultiTagData item;
    while (nextMultiTag(request.multiAntenna, item)) {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, const MultiTagData&>, void>) {
        onTag(item);
      } else if (!onTag(item)) {
        break;
      }
    }
  }

  // --- tag memory; pointers in words, data as bytes (two per word)
  // `words` 0 reads from the pointer to the end of the bank.
  ReadResult read(const Target& target, Bank bank, uint16_t pointer, uint8_t words,
                  const Password& pw = {}) {
    auto ptr = detail::ebv(pointer, "read");
    ReadResult result;
    Bytes data(words ? size_t(words) * 2 : 2048);
    unsigned char error = 0xFF, len[2] = {};
    int ok;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      unsigned char idLen = 0;
      ok = words ? UhfReadDataFromSingleTag(begin(), pw.data(), int(bank), ptr.data(), words,
                                            data.data(), id.data(), &idLen, &error, crcFlag())
                 : UhfReadMaxDataFromSingleTag(begin(), pw.data(), int(bank), ptr.data(), len,
                                               data.data(), id.data(), &idLen, &error, crcFlag());
      tagCall("read", ok, error);
      result.tag = identityOf(id.data(), "read");
    } else {
      const Tag& tag = target.tag();
      ok = words ? UhfReadDataByEPC(begin(), pw.data(), int(bank), ptr.data(), words, tag.data(),
                                    data.data(), &error, crcFlag())
                 : UhfReadMaxDataByEPC(begin(), pw.data(), int(bank), ptr.data(), tag.data(), len,
                                       data.data(), &error, crcFlag());
      tagCall("read", ok, error);
      result.tag = tag;
    }
    if (!words) data.resize(std::min<size_t>(size_t(len[0]) << 8 | len[1], data.size()));
    result.data = std::move(data);
    return result;
  }

  // Word write (short requests); returns the tag that answered.
  Tag write(const Target& target, Bank bank, uint16_t pointer, ByteView data,
            const Password& pw = {}) {
    auto ptr = detail::ebv(pointer, "write");
    int words = wordsOf(data, "write");
    unsigned char error = 0xFF;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      unsigned char idLen = 0;
      tagCall("write",
              UhfWriteDataToSingleTag(begin(), pw.data(), int(bank), ptr.data(), words, data.data(),
                                      id.data(), &idLen, &error, crcFlag()),
              error);
      return identityOf(id.data(), "write");
    }
    tagCall("write",
            UhfWriteDataByEPC(begin(), pw.data(), int(bank), ptr.data(), words, target.tag().data(),
                              data.data(), &error, crcFlag()),
            error);
    return target.tag();
  }

  // Block write (up to 255 words). Returns the tag's identity after the write: for a write
  // into the EPC bank of a tag named by identity, the identity to address it by from now on.
  Tag blockWrite(const Target& target, Bank bank, uint16_t pointer, ByteView data,
                 const Password& pw = {}) {
    auto ptr = detail::ebv(pointer, "block write");
    int words = wordsOf(data, "block write");
    Outcome out;
    std::array<unsigned char, 64> id{};
    if (target.isSingle()) {
      unsigned char idLen = 0;
      int ok = UhfBlockWriteDataToSingleTag(begin(), pw.data(), int(bank), ptr.data(), words,
                                            data.data(), id.data(), &idLen, &out.status, &out.error,
                                            &out.words, crcFlag());
      blockCall("block write", ok, out, id.data());
    } else {
      int ok = UhfBlockWriteDataByEPC(begin(), pw.data(), int(bank), ptr.data(), words,
                                      target.tag().data(), data.data(), &out.error, &out.status,
                                      &out.words, id.data(), crcFlag());
      blockCall("block write", ok, out, id.data());
    }
    return identityOf(id.data(), "block write");
  }

  // Rewrites the EPC (0 to 31 words, with a new PC); returns the tag's new identity.
  Tag writeEpc(const Target& target, ByteView epc, const Password& pw = {}) {
    if (epc.size() % 2 != 0 || epc.size() > 62)
      throw ArgumentError("write EPC", "an EPC is 0 to 31 whole words");
    int words = int(epc.size() / 2);
    Outcome out;
    std::array<unsigned char, 64> id{};
    if (target.isSingle()) {
      unsigned char idLen = 0;
      int ok = UhfBlockWriteEPCToSingleTag(begin(), pw.data(), words, epc.data(), id.data(), &idLen,
                                           &out.status, &out.error, &out.words, crcFlag());
      blockCall("write EPC", ok, out, id.data());
      // The reply names the tag as it answered, before its EPC changed.
      Tag before = identityOf(id.data(), "write EPC");
      return Tag::fromEpc(epc, before.pc() & 0x07FF);
    }
    int ok = UhfBlockWriteEPCByEPC(begin(), pw.data(), words, target.tag().data(), epc.data(),
                                   &out.error, &out.status, &out.words, id.data(), crcFlag());
    blockCall("write EPC", ok, out, id.data());
    return identityOf(id.data(), "write EPC");
  }

  Tag erase(const Target& target, Bank bank, uint16_t pointer, uint8_t words,
            const Password& pw = {}) {
    auto ptr = detail::ebv(pointer, "erase");
    if (words == 0) throw ArgumentError("erase", "no words to erase");
    unsigned char error = 0xFF;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      tagCall("erase",
              UhfEraseDataFromSingleTag(begin(), pw.data(), int(bank), ptr.data(), words, id.data(),
                                        &error, crcFlag()),
              error);
      return identityOf(id.data(), "erase");
    }
    tagCall("erase",
            UhfEraseDataByEPC(begin(), pw.data(), int(bank), ptr.data(), words, target.tag().data(),
                              &error, crcFlag()),
            error);
    return target.tag();
  }

  Tag lock(const Target& target, const LockPayload& payload, const Password& pw = {}) {
    unsigned char error = 0xFF;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      tagCall(
          "lock",
          UhfLockMemFromSingleTag(begin(), pw.data(), payload.data(), id.data(), &error, crcFlag()),
          error);
      return identityOf(id.data(), "lock");
    }
    tagCall(
        "lock",
        UhfLockMemByEPC(begin(), pw.data(), payload.data(), target.tag().data(), &error, crcFlag()),
        error);
    return target.tag();
  }

  // The tag never answers again.
  Tag kill(const Target& target, const Password& killPassword) {
    unsigned char error = 0xFF;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      tagCall("kill", UhfKillSingleTag(begin(), killPassword.data(), id.data(), &error, crcFlag()),
              error);
      return identityOf(id.data(), "kill");
    }
    tagCall("kill",
            UhfKillTagByEPC(begin(), killPassword.data(), target.tag().data(), &error, crcFlag()),
            error);
    return target.tag();
  }

  // --- filters
  void addFilter(const Filter& filter) {
    unsigned char status = 0xFF;
    statusCall("add filter", UhfAddFilter(begin(), filter.record.data(), &status, crcFlag()),
               status);
  }
  void deleteFilter(uint8_t index) {
    unsigned char status = 0xFF;
    statusCall("delete filter", UhfDeleteFilterByIndex(begin(), index, &status, crcFlag()), status);
  }
  void selectFilter(uint8_t index, uint8_t option = 0) {
    unsigned char status = 0xFF;
    statusCall("select filter", UhfSelectFilterByIndex(begin(), index, option, &status, crcFlag()),
               status);
  }
  // Reads filters back from slot `index` on (`option` is the reader's).
  std::vector<Filter> filters(uint8_t index = 0, uint8_t option = 0) {
    unsigned char status = 0xFF;
    int ok = UhfStartGetFilterByIndex(begin(), index, option, &status, crcFlag());
    statusCall("list filters", ok, status);
    std::vector<Filter> out;
    // A table has at most 256 slots; a reader that keeps sending cannot hold us forever.
    for (int i = 0; i < 256; ++i) {
      Filter f;
      unsigned char st = 0xFF;
      if (UhfReadFilterByIndex(handle(), &st, f.record.data()) != 1) {
        endOfStream("list filters");
        break;
      }
      out.push_back(f);
    }
    return out;
  }

  // --- SAM and SR
  SamResponse sam(ByteView apdu) {
    checkApdu(apdu, "SAM APDU");
    SamResponse r;
    unsigned char data[256] = {};
    int le = 0;
    unsigned char status = 0xFF;
    int ok = UhfSetSAM(begin(), apdu.data(), int(apdu.size()), data, &le, &r.sw1, &r.sw2, &status,
                       crcFlag());
    if (!ok && status != 0x81) statusCall("SAM APDU", ok, status);
    r.readerStatus = ok ? 0 : 0x81;
    r.data.assign(data, data + std::clamp(le, 0, 255));
    return r;
  }
  // Has the reader keep the SAM's answer in SR A (`srB` false) or SR B.
  StatusWords samToSr(bool srB, ByteView apdu) {
    checkApdu(apdu, "SAM APDU to SR");
    StatusWords r;
    unsigned char status = 0xFF;
    int ok = srB ? UhfGetInfoSAMtoSRB(begin(), apdu.data(), int(apdu.size()), &r.sw1, &r.sw2,
                                      &status, crcFlag())
                 : UhfGetInfoSAMtoSRA(begin(), apdu.data(), int(apdu.size()), &r.sw1, &r.sw2,
                                      &status, crcFlag());
    if (!ok && status != 0x81) statusCall("SAM APDU to SR", ok, status);
    r.readerStatus = ok ? 0 : 0x81;
    return r;
  }
  // The 80 bytes of the SR the reader numbers `selector`.
  std::array<uint8_t, 80> sr(uint8_t selector) {
    std::array<uint8_t, 80> data{};
    unsigned char status = 0xFF;
    statusCall("get SR", UhfGetSR(begin(), selector, data.data(), &status, crcFlag()), status);
    return data;
  }
  // Has the reader write SR content into a tag (the three parameter bytes are the reader's).
  Tag writeSrToTag(const Target& target, Bank bank, uint16_t pointer, uint8_t words,
                   std::array<uint8_t, 3> params, const Password& pw = {}) {
    auto ptr = detail::ebv(pointer, "SR write");
    Outcome out;
    if (target.isSingle()) {
      std::array<unsigned char, 64> id{};
      unsigned char idLen = 0;
      int ok = UhfWriteSRtoTagSingle(begin(), pw.data(), int(bank), ptr.data(), words, params[0],
                                     params[1], params[2], id.data(), &idLen, &out.error,
                                     &out.status, &out.words, crcFlag());
      blockCall("SR write", ok, out, id.data());
      return identityOf(id.data(), "SR write");
    }
    int ok = UhfWriteSRtoTagByEPC(begin(), pw.data(), int(bank), ptr.data(), words,
                                  target.tag().data(), params[0], params[1], params[2], &out.error,
                                  &out.status, &out.words, crcFlag());
    blockCall("SR write", ok, out);
    return target.tag();
  }

 private:
  friend class InventoryStream;
  friend class FirmwareUpdate;

  struct State {
    DeviceHandle handle = nullptr;
    bool owned = false;
    bool crc = false;
    Listener listener;
    detail::ReplyTap tap;
  };
  struct Outcome {
    unsigned char status = 0x80, error = 0xFF, words = 0;
  };

  explicit Reader(DeviceHandle handle) : state_(std::make_unique<State>()) {
    state_->handle = handle;
    attach();
  }

  void attach() {
    // The state has a fixed address, so moving the Reader keeps the listener's context valid.
    UhfSetTransportListener(
        state_->handle,
        [](void* context, int direction, const unsigned char* bytes, int count) {
          auto* s = static_cast<State*>(context);
          ByteView view(bytes, size_t(count > 0 ? count : 0));
          if (direction == UHF_DIRECTION_RECEIVED)
            s->tap.received(view);
          else
            s->tap.sent(view.size());
          if (s->listener) {
            try {
              s->listener(Direction(direction), view);
            } catch (...) {  // nothing may unwind through the C library
            }
          }
        },
        state_.get());
  }

  void close() noexcept {
    if (!state_ || state_->handle == nullptr) return;
    UhfSetTransportListener(state_->handle, nullptr, nullptr);
    if (state_->owned) UhfClosePort(&state_->handle);
    state_->handle = nullptr;
  }

  // Starts a call: forget the reply of the last one.
  DeviceHandle begin() {
    state_->tap.reset();
    return state_->handle;
  }
  int crcFlag() const { return state_->crc ? 1 : 0; }

  // Why the call that just returned 0 failed.
  [[noreturn]] void fail(const std::string& operation, std::optional<uint8_t> status = {}) {
    LinkCause cause = lastLinkError();
    const bool writeFailed = cause == LinkCause::WriteFailed || cause == LinkCause::DeviceGone;
    // A refusal leaves the link error of an earlier call standing: nothing went out.
    if (cause == LinkCause::NotSent || (state_->tap.bytesSent() == 0 && !writeFailed))
      throw ArgumentError(operation, "request refused; nothing sent");
    if (cause != LinkCause::Ok) throw LinkError(operation, cause);
    std::optional<uint8_t> heard = state_->tap.status();
    throw ReaderError(operation, heard ? heard : status);
  }
  void call(const std::string& operation, int ok) {
    if (ok != 1) fail(operation);
  }
  // For calls with a status out-argument: 0xFF marks "no valid reply" in most of them. Status
  // and error codes come by reference: the call that writes them sits in the same argument
  // list, and arguments are evaluated in no fixed order.
  void statusCall(const std::string& operation, int ok, const unsigned char& status) {
    if (ok == 1) return;
    fail(operation, status == 0xFF ? std::nullopt : std::optional<uint8_t>(status));
  }
  void tagCall(const std::string& operation, int ok, const unsigned char& error) {
    if (ok == 1) return;
    if (error != 0xFF) throw TagError(operation, error);
    fail(operation);
  }
  // `identity`: the tag's identity as the call left it, when the call hands one back.
  void blockCall(const std::string& operation, int ok, const Outcome& out,
                 const unsigned char* identity = nullptr) {
    if (ok == 1 && out.status == 0x00) return;
    Bytes id;
    if (identity) id.assign(identity, identity + Tag::lengthFor(identity[0]));
    if (out.status == 0x81) throw TagError(operation, out.error, out.words, std::move(id));
    if (out.status == 0x82) throw PartialWriteError(operation, out.words, std::move(id));
    fail(operation);
  }
  template <class F>
  void withIdentity(const std::string& operation, F&& f, Tag& tag) {
    std::array<unsigned char, 64> id{};
    unsigned char len = 0;
    call(operation, f(id.data(), &len));
    tag = identityOf(id.data(), operation.c_str());
  }
  static Tag identityOf(const unsigned char* id, const char*) {
    return Tag::fromIdentity({id, Tag::lengthFor(id[0])});
  }
  static int wordsOf(ByteView data, const char* operation) {
    if (data.empty() || data.size() % 2 != 0 || data.size() > 510)
      throw ArgumentError(operation, "data must be 1 to 255 whole words (2 bytes each)");
    return int(data.size() / 2);
  }
  static void checkApdu(ByteView apdu, const char* operation) {
    if (apdu.size() < 4 || apdu.size() > 123)
      throw ArgumentError(operation, "an APDU is 4 to 123 bytes");
  }

  void stopQuietly() noexcept {
    try {
      stop();
    } catch (...) {
    }
  }

  void startMultiTag(const MultiReadRequest& r) {
    auto first = detail::ebv(r.first.pointer, "multi-tag read");
    Bytes extra;
    int option = r.optionBits & 0xFE;
    if (r.second) {
      option |= 1;
      auto area = detail::ebvArea(*r.second, "multi-tag read");
      size_t n = (area[1] & 0x80) ? 4 : 3;
      extra.assign(area.begin(), area.begin() + std::ptrdiff_t(n));
    }
    extra.insert(extra.end(), r.trailing.begin(), r.trailing.end());
    int ok = r.multiAntenna
                 ? UhfStartReadDataForMultiAnt(begin(), r.password.data(), int(r.first.bank),
                                               first.data(), r.first.words, option, extra.data(),
                                               crcFlag())
                 : UhfStartReadDataFromMultiTag(begin(), r.password.data(), int(r.first.bank),
                                                first.data(), r.first.words, option, extra.data(),
                                                crcFlag());
    call("multi-tag read", ok);
  }
  bool nextMultiTag(bool multiAntenna, MultiTagData& item) {
    for (;;) {
      Bytes first(2048), second(2048);
      std::array<unsigned char, 64> id{};
      unsigned char antenna = 0, status = 0xEE, len1[2] = {}, len2[2] = {}, idLen = 0;
      int ok = multiAntenna ? UhfGetDataFromMultiAnt(begin(), &antenna, &status, len1, first.data(),
                                                     len2, second.data(), id.data(), &idLen)
                            : UhfGetDataFromMultiTag(begin(), &status, len1, first.data(), len2,
                                                     second.data(), id.data(), &idLen);
      if (ok != 1) return endOfStream("multi-tag read");
      if (status != 0x00 && status != 0x01) continue;  // a frame that carries no tag
      first.resize(std::min<size_t>(size_t(len1[0]) << 8 | len1[1], 2048));
      item.first = std::move(first);
      if (status == 0x01) {
        second.resize(std::min<size_t>(size_t(len2[0]) << 8 | len2[1], 2048));
        item.second = std::move(second);
      } else {
        item.second.reset();
      }
      item.antenna = multiAntenna ? std::optional<uint8_t>(antenna) : std::nullopt;
      item.tag = identityOf(id.data(), "multi-tag read");
      return true;
    }
  }
  // A collecting call returned 0: the stream ended, unless the device is gone.
  bool endOfStream(const char* operation) {
    LinkCause cause = lastLinkError();
    if (cause == LinkCause::DeviceGone || cause == LinkCause::WriteFailed)
      throw LinkError(operation, cause);
    return false;
  }

  std::unique_ptr<State> state_;
};

inline void InventoryStream::start() {
  Reader& r = *reader_;
  int with = options_.parameter ? 1 : 0;
  int parameter = options_.parameter.value_or(0);
  int ok = options_.multiAntenna
               ? UhfStartInventoryForMultiAnt(r.begin(), with, parameter, r.crcFlag())
               : UhfStartInventory(r.begin(), with, parameter, r.crcFlag());
  if (ok != 1) {
    done_ = true;
    // A start whose reply was lost or garbled may still have started the reader.
    LinkCause cause = r.lastLinkError();
    const bool mayRun = cause != LinkCause::Ok && cause != LinkCause::NotSent &&
                        cause != LinkCause::DeviceGone && cause != LinkCause::WriteFailed;
    try {
      r.fail("inventory");
    } catch (...) {
      if (mayRun) r.stopQuietly();  // after the error is taken: the stop has its own reply
      throw;
    }
  }
}

inline void InventoryStream::next() {
  Reader& r = *reader_;
  // Broken frames in a running stream are skipped, not taken as its end: the reader goes on
  // sending. A line that only brings broken frames still ends the stream.
  for (unsigned brokenInARow = 0; brokenInARow < 8;) {
    std::array<unsigned char, 64> id{};
    unsigned char len = 0, antenna = 0;
    int ok = options_.multiAntenna
                 ? UhfReadInventoryFromMultiAnt(r.begin(), &antenna, &len, id.data())
                 : UhfReadInventory(r.begin(), &len, id.data());
    if (ok == 1) {
      current_.tag = Reader::identityOf(id.data(), "inventory");
      current_.antenna = options_.multiAntenna ? std::optional<uint8_t>(antenna) : std::nullopt;
      return;
    }
    LinkCause cause = r.lastLinkError();
    if (cause == LinkCause::Crc || cause == LinkCause::Framing || cause == LinkCause::Incomplete ||
        cause == LinkCause::ReplyTooShort) {
      ++broken_;
      ++brokenInARow;
      continue;
    }
    done_ = true;
    if (cause == LinkCause::DeviceGone) throw LinkError("inventory", cause);
    return;  // no more tags, or the reader's closing frame
  }
  done_ = true;
  finish();
}

inline void InventoryStream::finish() noexcept {
  if (reader_ == nullptr || !started_) return;
  if (!done_ || broken_ > 0) {
    done_ = true;
    reader_->stopQuietly();
  }
  reader_ = nullptr;
}

// A firmware update on a link of its own. Steps in order: (the init in the constructor),
// sendRn32, sendSize, sendData per block, commit. The link closes with the object.
class FirmwareUpdate {
 public:
  FirmwareUpdate(const std::string& device, Baud baud = Baud::b115200, bool crc = false)
      : crc_(crc) {
    unsigned char status = 0xFF;
    uint32_t value = 0;
    int ok = UhfUpdateInit(&handle_, device.c_str(), &status, &value, int(baud) | (crc ? 1 : 0));
    if (ok != 1) {
      LinkCause cause = handle_ ? LinkCause(UhfGetLinkError(handle_)) : LinkCause::NoReply;
      if (handle_) UhfClosePort(&handle_);
      handle_ = nullptr;
      if (status != 0xFF) throw ReaderError("update init", status);
      if (cause == LinkCause::Ok) throw OpenError(device, "cannot open the reader for update");
      throw LinkError("update init", cause);
    }
    initValue_ = value;
  }
  FirmwareUpdate(FirmwareUpdate&& o) noexcept
      : handle_(std::exchange(o.handle_, nullptr)), crc_(o.crc_), initValue_(o.initValue_) {}
  FirmwareUpdate& operator=(FirmwareUpdate&&) = delete;
  ~FirmwareUpdate() {
    if (handle_) UhfClosePort(&handle_);
  }

  DeviceHandle handle() const { return handle_; }
  // The reader's answer to the init, as the 32-bit value and as the four bytes it sent.
  uint32_t initValue() const { return initValue_; }
  std::array<uint8_t, 4> initBytes() const {
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &initValue_, 4);  // the library stores them in arrival order
    return bytes;
  }

  void sendRn32(const std::array<uint8_t, 4>& rn32) {
    unsigned char status = 0xFF;
    step("update RN32", UhfUpdateSendRN32(handle_, rn32.data(), &status, crc()), status);
  }
  void sendSize(const std::array<uint8_t, 4>& size) {
    unsigned char status = 0xFF;
    step("update size", UhfUpdateSendSize(handle_, &status, size.data(), crc()), status);
  }
  void sendData(uint8_t header1, uint8_t header2, ByteView data) {
    if (data.size() > size_t(crc_ ? 2039 : 2041))
      throw ArgumentError("update data", "block larger than one frame");
    unsigned char status = 0xFF;
    step(
        "update data",
        UhfUpdateSendData(handle_, &status, header1, header2, int(data.size()), data.data(), crc()),
        status);
  }
  void commit() {
    unsigned char status = 0xFF;
    step("update commit", UhfUpdateCommit(handle_, &status, crc()), status);
  }

 private:
  int crc() const { return crc_ ? 1 : 0; }
  void step(const char* operation, int ok, const unsigned char& status) {
    if (ok == 1) return;
    LinkCause cause = LinkCause(UhfGetLinkError(handle_));
    if (cause != LinkCause::Ok) throw LinkError(operation, cause);
    throw ReaderError(operation, status);
  }
  DeviceHandle handle_ = nullptr;
  bool crc_;
  uint32_t initValue_ = 0;
};

}  // namespace api1
}  // namespace uhf

template <>
struct std::hash<uhf::Tag> {
  size_t operator()(const uhf::Tag& tag) const noexcept {
    size_t h = 1469598103934665603ull;  // FNV-1a over the identity bytes
    for (uint8_t b : tag.identity())
      h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

#endif  // UHFLINK_HPP
