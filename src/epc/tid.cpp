#include "epc/tid.h"

#include "epc/bit_field.h"
#include "epc/json_writer.h"
#include "epc/tid_register.h"

namespace uhf::epc {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string hexNumber(unsigned value, int digits) {
  std::string out(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[size_t(i)] = kHex[value & 0x0F];
  return out;
}

// The XTID segments after the serial number, in the order the header's bits list them.
struct Segment {
  unsigned headerBit;
  unsigned words;
  const char* name;
};
constexpr Segment kSegments[] = {{12, 1, "optionalCommandSupport"},
                                 {11, 4, "blockWriteBlockErase"},
                                 {10, 2, "userMemoryBlockPermaLock"}};

}  // namespace

std::string makerName(int mdid) {
  for (const auto& row : generated::kRegister)
    if (row.mdid == mdid && row.tmn < 0) return row.name;
  return {};
}

std::string modelName(int mdid, int tmn) {
  // A model number the register lists twice (one die sold under two names) gets both names.
  std::string names;
  for (const auto& row : generated::kRegister)
    if (row.mdid == mdid && row.tmn == tmn)
      names += (names.empty() ? "" : " / ") + std::string(row.name);
  return names;
}

std::string describeTidJson(std::span<const uint8_t> tid) {
  JsonObject json;
  json.text("hex", hex(tid));
  if (tid.empty()) return json.text("error", "the TID is empty").str();
  json.text("class", hexNumber(tid[0], 2));
  if (tid[0] == 0xE0) {
    // ISO/IEC 7816-6: a maker code and a 48-bit serial number.
    if (tid.size() < 8) return json.text("error", "a class E0 TID has 8 bytes").str();
    return json.text("manufacturer", hexNumber(tid[1], 2))
        .text("serial", hex(tid.subspan(2, 6)))
        .str();
  }
  if (tid[0] != 0xE2) return json.text("error", "not a class E2 (GS1) TID").str();
  if (tid.size() < 4) return json.text("error", "a class E2 TID has at least 4 bytes").str();
  BitReader in(tid);
  in.read(8);
  const bool xtid = in.read(1) != 0;
  json.flag("xtid", xtid).flag("security", in.read(1) != 0).flag("file", in.read(1) != 0);
  const auto mdid = int(in.read(9));
  const auto tmn = int(in.read(12));
  std::string maker = makerName(mdid);
  std::string model = modelName(mdid, tmn);
  json.text("mdid", hexNumber(unsigned(mdid), 3))
      .text("maker", maker.empty() ? "unknown maker " + hexNumber(unsigned(mdid), 3) : maker)
      .text("tmn", hexNumber(unsigned(tmn), 3))
      .text("model", model.empty() ? "unknown model " + hexNumber(unsigned(tmn), 3) : model);
  if (!xtid) return json.str();
  if (tid.size() < 6) return json.text("error", "the TID ends before its XTID header").str();
  const unsigned header = unsigned(tid[4]) << 8 | tid[5];
  json.text("xtidHeader", hexNumber(header, 4));
  size_t at = 6;
  // Serialization n > 0: a serial number of 48 + 16 (n - 1) bits follows the header.
  if (const unsigned n = header >> 13; n != 0) {
    const size_t bytes = 6 + 2 * (n - 1);
    json.number("serialBits", int64_t(bytes * 8));
    if (tid.size() < at + bytes)
      return json.text("error", "the TID ends before its XTID serial number").str();
    json.text("serial", hex(tid.subspan(at, bytes)));
    at += bytes;
  }
  for (const Segment& s : kSegments) {
    if ((header >> s.headerBit & 1u) == 0) continue;
    if (tid.size() < at + 2 * s.words)
      return json.text("error", std::string("the TID ends before its ") + s.name + " segment")
          .str();
    json.text(s.name, hex(tid.subspan(at, 2 * s.words)));
    at += 2 * s.words;
  }
  // Bit 0 announces a header word this format does not define yet.
  if (header & 0x0001u) json.flag("extendedHeader", true);
  return json.str();
}

}  // namespace uhf::epc
