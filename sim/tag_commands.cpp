// The addressed tag-access commands: read, write, erase, lock, kill, block write and SR
// write, each by EPC (the tag whose TagIdentity ends the request) or on the single tag in
// the field. The tag model applies the Gen2 rules; this file turns its outcome into the
// reader's reply forms.
#include <algorithm>

#include "sim/params.h"
#include "sim/virtual_reader.h"

namespace uhf::sim {
namespace {

enum class Op { Read, Write, Erase, Lock, Kill, BlockWrite, SrWrite };

struct Addressing {
  Op op;
  bool byEpc;
};

Addressing addressingOf(uint8_t code) {
  switch (code) {
    case 0x13:
      return {Op::Read, true};
    case 0x14:
      return {Op::Write, true};
    case 0x15:
      return {Op::Erase, true};
    case 0x16:
      return {Op::Lock, true};
    case 0x17:
      return {Op::Kill, true};
    case 0x19:
      return {Op::BlockWrite, true};
    case 0x20:
      return {Op::Read, false};
    case 0x21:
      return {Op::Write, false};
    case 0x22:
      return {Op::Erase, false};
    case 0x23:
      return {Op::Lock, false};
    case 0x24:
      return {Op::Kill, false};
    case 0x25:
      return {Op::BlockWrite, false};
    case 0x70:
      return {Op::SrWrite, true};
    default:
      return {Op::SrWrite, false};
  }
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

constexpr size_t kSrWords = 40;
// Write power, in dBm, below which writes, locks and kills fail.
constexpr uint8_t kMinWritePower = 10;

}  // namespace

VirtualReader::Answer VirtualReader::tagAccess(const Request& request) {
  using namespace status;
  const Answer refused{kRefused, {}};
  const Addressing addressing = addressingOf(request.plainCode());
  const Op op = addressing.op;
  const bool byEpc = addressing.byEpc;
  Params p(request.params);

  Password password{};
  const auto passwordBytes = p.bytes(4);
  if (p.ok()) std::copy(passwordBytes.begin(), passwordBytes.end(), password.begin());
  uint8_t bank = 0, count = 0;
  uint32_t pointer = 0;
  std::span<const uint8_t> data, lockPayload;
  uint8_t srWhich = 0, srOffset = 0;
  if (op != Op::Lock && op != Op::Kill) {
    bank = p.byte();
    pointer = p.ebv();
    count = p.byte();
  }
  if (op == Op::Write || op == Op::BlockWrite) data = p.bytes(size_t(count) * 2);
  if (op == Op::Lock) lockPayload = p.bytes(3);
  if (op == Op::SrWrite) {
    srWhich = p.byte();
    srOffset = p.byte();
    p.byte();  // third SR parameter: not used by this reader
  }
  const auto identity = byEpc ? p.identity() : std::span<const uint8_t>();
  if (!p.complete() || bank > uint8_t(Bank::User)) return refused;
  if (op == Op::SrWrite) {
    // The first SR parameter names the SR (0 A, 1 B), the second the word to start from.
    if (srWhich > 1 || count == 0 || srOffset + size_t(count) > kSrWords) return refused;
    data = std::span<const uint8_t>(sr_[srWhich]).subspan(size_t(srOffset) * 2, size_t(count) * 2);
  }

  Gen2Tag* tag = byEpc ? field_.find(identity) : singleTag();
  if (tag == nullptr) return {kNoTag, {}};
  // The single-tag forms hand back the identity of the tag that answered; a write into the
  // EPC bank may change it, and a kill removes the tag, so it is taken when it is needed.
  auto withIdentity = [&](Answer answer, std::span<const uint8_t> id) {
    if (!byEpc) append(answer.payload, id);
    return answer;
  };
  const std::vector<uint8_t> before(tag->identity().begin(), tag->identity().end());
  const Bank memBank = Bank(bank);

  // Below the minimum write power the field cannot carry a tag through a write, a lock or a
  // kill: the tag answers 0x0B. Reads still work.
  struct Weakened {
    Gen2Tag* tag;  // alive on every path: a weakened kill fails
    ~Weakened() {
      if (tag != nullptr) tag->setInsufficientPower(false);
    }
  } weakened{power_[1] < kMinWritePower ? tag : nullptr};
  if (weakened.tag != nullptr) tag->setInsufficientPower(true);
  TagOutcome outcome;
  switch (op) {
    case Op::Read: {
      const ReadResult result = tag->read(memBank, pointer, count, password);
      if (result.outcome.ok()) {
        Answer answer{kOk, {}};
        if (count == 0) {  // to the end of the bank: the byte count goes first
          answer.payload.push_back(uint8_t(result.data.size() >> 8));
          answer.payload.push_back(uint8_t(result.data.size()));
        }
        append(answer.payload, result.data);
        return withIdentity(std::move(answer), tag->identity());
      }
      outcome = result.outcome;
      break;
    }
    case Op::Write:
    case Op::BlockWrite:
    case Op::SrWrite:
      outcome = tag->write(memBank, pointer, data, password);
      break;
    case Op::Erase:
      outcome = tag->erase(memBank, pointer, count, password);
      break;
    case Op::Lock:
      outcome = tag->lock(std::span<const uint8_t, 3>(lockPayload.data(), 3), password);
      break;
    case Op::Kill:
      outcome = field_.kill(*tag, password);
      if (outcome.ok()) return withIdentity({kOk, {}}, before);
      break;
  }

  const bool reportsWords = op == Op::BlockWrite || op == Op::SrWrite;
  switch (outcome.reply) {
    case TagReply::Done:
      return withIdentity({kOk, {}}, tag->identity());
    case TagReply::Silent:
      return {kNoTag, {}};
    case TagReply::Error: {
      Answer answer{kTagError, {outcome.errorCode}};
      if (reportsWords) {
        answer.payload.push_back(outcome.wordsWritten);
        return withIdentity(std::move(answer), tag->identity());
      }
      return answer;
    }
    case TagReply::Stopped: {
      Answer answer{kStopped, {outcome.wordsWritten}};
      return reportsWords ? withIdentity(std::move(answer), tag->identity()) : answer;
    }
  }
  return refused;
}

}  // namespace uhf::sim
