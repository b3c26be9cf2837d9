// The operations that run on in the reader after their start command: the inventory (one
// tag reply per tag per round), the multi-tag data read (one data frame per tag) and the
// filter read-back (one frame per filter), and the single-tag inventory beside them.
#include <algorithm>

#include "sim/params.h"
#include "sim/virtual_reader.h"

namespace uhf::sim {
namespace {

// Time a paced reader spends on each frame of a stream before it can send it: a tag's slot
// of a Gen2 round (air time at a typical link rate), overlapped with the UART sending the
// previous frame, so at 115200 baud the line, not the slot, sets the pace.
constexpr uint64_t kTagSlotUs = 1000;
// Bytes a host's receive buffer holds (a tty's). A stream frame is made when the host has
// drained the one before; when that is late, the frame is still timed from when the line
// became free, as the bytes would have waited in that buffer, but a host that left the line
// unread for longer than the buffer lasts finds the reader resumed from now.
constexpr uint64_t kHostBufferBytes = 4096;

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

VirtualReader::Answer VirtualReader::startInventory(const Request& request) {
  Params p(request.params);
  // Without a parameter one round; with one, that many rounds, 0 running until stopped.
  const bool withRounds = request.plainCode() == 0x11;
  const uint8_t rounds = withRounds ? p.byte() : 1;
  if (!p.complete()) return {status::kRefused, {}};
  Stream stream;
  stream.kind = Stream::Kind::Inventory;
  stream.form = formFor(request, true);
  stream.code = request.plainCode();
  stream.endless = rounds == 0;
  stream.roundsLeft = rounds;
  stream_ = std::move(stream);
  return {status::kStarted, {}};
}

VirtualReader::Answer VirtualReader::singleInventory(const Request& request) {
  if (!request.params.empty()) return {status::kRefused, {}};
  const Gen2Tag* tag = singleTag();
  if (tag == nullptr) return {status::kNoTag, {}};
  return {status::kOk, {tag->identity().begin(), tag->identity().end()}};
}

VirtualReader::Answer VirtualReader::startMultiRead(const Request& request) {
  Params p(request.params);
  Stream stream;
  const auto password = p.bytes(4);
  if (p.ok()) std::copy(password.begin(), password.end(), stream.password.begin());
  stream.first = {p.byte(), p.ebv(), p.byte()};
  const uint8_t option = p.byte();
  stream.twoAreas = (option & 0x01) != 0;
  if (stream.twoAreas) stream.second = {p.byte(), p.ebv(), p.byte()};
  // The first trailing byte counts rounds (0 counts as one); the second is not used.
  const uint8_t rounds = p.byte();
  p.byte();
  if (!p.complete() || stream.first.bank > uint8_t(Bank::User) ||
      stream.second.bank > uint8_t(Bank::User)) {
    return {status::kRefused, {}};
  }
  stream.kind = Stream::Kind::MultiRead;
  stream.form = formFor(request, true);
  stream.code = request.plainCode();
  stream.roundsLeft = std::max<uint32_t>(rounds, 1);
  stream_ = std::move(stream);
  return {status::kStarted, {}};
}

VirtualReader::Answer VirtualReader::startFilterReadBack(const Request& request) {
  Params p(request.params);
  // Option 0: the filter in that slot; 1: every filter from that slot on.
  const uint8_t slot = p.byte(), option = p.byte();
  if (!p.complete() || slot >= kFilterSlots || option > 1) return {status::kRefused, {}};
  Stream stream;
  stream.kind = Stream::Kind::Filters;
  stream.form = formFor(request, false);
  stream.code = request.plainCode();
  stream.roundsLeft = 0;
  for (size_t s = slot; s < (option == 1 ? kFilterSlots : size_t(slot) + 1); ++s) {
    if (filters_.at(s) != nullptr) stream.items.push_back({0, {}, s});
  }
  if (stream.items.empty()) return {status::kEmpty, {}};
  stream_ = std::move(stream);
  return {status::kStarted, {}};
}

void VirtualReader::fillRound(Stream& stream) {
  for (uint8_t antenna : activeAntennas()) {
    for (size_t i = 0; i < field_.size(); ++i) {
      const PlacedTag& placed = field_.at(i);
      if (!takesPart(placed, antenna)) continue;
      const auto identity = placed.tag.identity();
      stream.items.push_back({antenna, {identity.begin(), identity.end()}, 0});
    }
  }
}

std::optional<VirtualReader::Answer> VirtualReader::streamAnswer(const Stream& stream,
                                                                 const StreamItem& item) {
  using namespace status;
  switch (stream.kind) {
    case Stream::Kind::Inventory:
      return Answer{kOk, item.identity};
    case Stream::Kind::Filters: {
      const Filter* filter = filters_.at(item.slot);
      if (filter == nullptr) return std::nullopt;
      // 0x01 while more filters follow, 0x00 on the last one.
      return Answer{stream.items.empty() ? kOk : kStarted, filter->body};
    }
    case Stream::Kind::MultiRead: {
      Gen2Tag* tag = field_.find(item.identity);
      if (tag == nullptr) return std::nullopt;
      Answer answer{stream.twoAreas ? uint8_t(0x01) : uint8_t(0x00), {}};
      for (const Area* area : {&stream.first, stream.twoAreas ? &stream.second : nullptr}) {
        if (area == nullptr) break;
        const ReadResult result =
            tag->read(Bank(area->bank), area->pointer, area->count, stream.password);
        if (result.outcome.reply == TagReply::Silent) return std::nullopt;
        if (!result.outcome.ok()) {
          // This tag's read failed: its error code and identity instead of data.
          answer = {kTagFailed, {result.outcome.errorCode}};
          break;
        }
        answer.payload.push_back(uint8_t(result.data.size() >> 8));
        answer.payload.push_back(uint8_t(result.data.size()));
        append(answer.payload, result.data);
      }
      append(answer.payload, item.identity);
      return answer;
    }
  }
  return std::nullopt;
}

void VirtualReader::finishStream(uint64_t readyUs) {
  const Stream stream = std::move(*stream_);
  stream_.reset();
  // Only the inventory says that it has ended: a last frame with status 0x01.
  if (stream.kind == Stream::Kind::Inventory) {
    emit(stream.form, stream.code, {status::kStarted, {}}, readyUs);
  }
}

bool VirtualReader::emitStreamFrame(uint64_t nowUs) {
  Stream& stream = *stream_;
  uint64_t readyUs = std::max(nowUs, lineFreeUs_);
  if (paced_) {
    const uint64_t buffered = wireUs(kHostBufferBytes);
    readyUs = std::max(stream.slotFromUs, nowUs > buffered ? nowUs - buffered : 0) + kTagSlotUs;
  }
  bool refilled = false;
  for (;;) {
    if (stream.items.empty()) {
      if (!stream.endless) {
        if (stream.roundsLeft == 0) {
          finishStream(readyUs);
          return true;
        }
        --stream.roundsLeft;
      } else if (refilled) {
        return false;  // a round until stopped with nobody answering: nothing to say for now
      }
      fillRound(stream);
      refilled = true;
      continue;
    }
    const StreamItem item = std::move(stream.items.front());
    stream.items.pop_front();
    if (const auto answer = streamAnswer(stream, item)) {
      ReplyForm form = stream.form;
      if (form.multiAnt) form.antenna = item.antenna;
      stream.slotFromUs = emit(form, stream.code, *answer, readyUs);
      return true;
    }
  }
}

}  // namespace uhf::sim
