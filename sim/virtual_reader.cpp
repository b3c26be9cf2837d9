#include "sim/virtual_reader.h"

#include <algorithm>
#include <random>

#include "sim/params.h"

namespace uhf::sim {
namespace {

// How long a paced reader takes to start answering a request.
constexpr uint64_t kProcessingUs = 2000;
// Noise a Noise fault sends ahead of a frame: never a start byte.
constexpr uint8_t kNoise[] = {0x12, 0x34, 0x00, 0xFF, 0x55, 0x7E};
// A host that sends request after request without reading: beyond this the reader's
// transmit buffer is full and further replies are lost, as on a real line.
constexpr size_t kMaxPendingBytes = 1u << 20;
// Highest RF power the reader accepts, in dBm.
constexpr uint8_t kMaxPower = 33;

bool isMultiAntCapable(uint8_t plainCode) {
  return plainCode == 0x10 || plainCode == 0x11 || plainCode == 0x26;
}

}  // namespace

VirtualReader::VirtualReader(const SimOptions& options)
    : options_(options),
      paced_(options.paced),
      baud_(options.baud),
      field_(TagField::makeDefault(options.seed, options.tags, options.antennas)),
      sam_(options.seed),
      firmware_(options.seed) {
  std::mt19937 random(options.seed ^ 0x55494400u);
  uid_ = {'S', 'I', 'M'};
  for (size_t i = 3; i < uid_.size(); ++i)
    uid_[i] = uint8_t(random());
  applyPresets();
}

void VirtualReader::applyPresets() {
  if (options_.readPower) power_[0] = *options_.readPower;
  if (options_.writePower) power_[1] = *options_.writePower;
  if (options_.chosenAntenna) chooseAntenna(*options_.chosenAntenna);
  auto preset = [this](size_t address, std::span<const uint8_t> bytes) {
    registers_.write(address, bytes);
    registers_.writeSaved(address, bytes);
  };
  for (const auto& [address, bytes] : options_.registers)
    preset(address, bytes);
  if (options_.multiAntenna) preset(kMultiAntennaRegister, std::array{*options_.multiAntenna});
  if (options_.tagError) {
    for (size_t i = 0; i < field_.size(); ++i)
      field_.at(i).tag.injectError(options_.tagError);
  }
}

bool VirtualReader::chooseAntenna(uint8_t antenna) {
  if (antenna < 1 || antenna > field_.antennaCount()) return false;
  antenna_ = antenna;
  return true;
}

// --- The wire ---

void VirtualReader::setBaud(uint32_t baud) {
  if (baud != 0) baud_ = baud;
}

uint64_t VirtualReader::wireUs(uint64_t count) const {
  return paced_ ? count * 10'000'000ull / baud_ : 0;
}

void VirtualReader::receive(std::span<const uint8_t> bytes, uint64_t nowUs) {
  // A pseudo-terminal or an in-process caller hands over a whole request at once; a UART
  // does not, so a long request costs its line time before the reader can answer it. Bytes
  // that follow without a gap are timed from the first of them, so a request handed over in
  // pieces arrives exactly as the whole would.
  if (paced_ && nowUs >= rxBurstUs_ + wireUs(rxBurstBytes_)) {
    rxBurstUs_ = nowUs;
    rxBurstBytes_ = 0;
  }
  Request request;
  for (uint8_t byte : bytes) {
    if (paced_) ++rxBurstBytes_;
    if (decoder_.push(byte, request)) {
      handle(request, paced_ ? rxBurstUs_ + wireUs(rxBurstBytes_) : nowUs);
    }
  }
}

void VirtualReader::discardOutput() {
  out_.clear();
  lineFreeUs_ = 0;
}

void VirtualReader::discardArrived(uint64_t nowUs) {
  while (!out_.empty() && out_.front().second <= nowUs)
    out_.pop_front();
  if (out_.empty()) lineFreeUs_ = 0;
}

void VirtualReader::hostGone() {
  decoder_.reset();
  stream_.reset();
  discardOutput();
  rxBurstUs_ = rxBurstBytes_ = 0;
}

std::optional<uint64_t> VirtualReader::nextByteUs(uint64_t nowUs) {
  // A frame lost to a fault leaves the queue empty while the stream goes on.
  while (out_.empty() && stream_ && emitStreamFrame(nowUs)) {
  }
  if (out_.empty()) return std::nullopt;
  return out_.front().second;
}

std::optional<uint8_t> VirtualReader::take(uint64_t nowUs) {
  const auto due = nextByteUs(nowUs);
  if (!due || *due > nowUs) return std::nullopt;
  const uint8_t byte = out_.front().first;
  out_.pop_front();
  return byte;
}

uint64_t VirtualReader::emit(const ReplyForm& form, uint8_t code, const Answer& answer,
                             uint64_t readyUs) {
  if (out_.size() >= kMaxPendingBytes) return readyUs;
  Bytes frame = buildReply(form, code, answer.status, answer.payload);
  std::optional<Fault> fault;
  if (!faults_.empty()) {
    fault = faults_.front();
    faults_.pop_front();
  }
  Bytes noise;
  size_t keep = SIZE_MAX;
  if (fault) {
    const size_t statusAt = 3 + (form.multiAnt ? 2 : 0) + ((frame[1] & frame::kLongForm) ? 1 : 0);
    switch (fault->kind) {
      case FaultKind::LoseReply:
        return readyUs;
      case FaultKind::LateReply:
        readyUs += uint64_t(fault->value) * 1000;
        break;
      case FaultKind::CorruptByte: {
        const size_t at = fault->value == 0 ? statusAt : fault->value;
        // Start and end bytes stay: the frame still arrives whole, with a wrong byte.
        if (at > 0 && at + 1 < frame.size()) frame[at] ^= 0x80;
        break;
      }
      case FaultKind::CorruptCrc:
        if (form.crc) frame[frame.size() - 2] ^= 0x01;
        break;
      case FaultKind::Noise:
        for (size_t i = 0; i < (fault->value == 0 ? 4 : fault->value); ++i) {
          noise.push_back(kNoise[i % std::size(kNoise)]);
        }
        break;
      case FaultKind::Truncate:
        keep = fault->value;
        break;
    }
  }
  Bytes wire = noise;
  const Bytes stuffed = stuffFrame(frame);
  wire.insert(wire.end(), stuffed.begin(), stuffed.end());
  if (keep == 0) keep = noise.size() + stuffed.size() / 2;
  if (keep < wire.size()) wire.resize(keep);

  const uint64_t start = std::max(readyUs, lineFreeUs_);
  for (size_t i = 0; i < wire.size(); ++i) {
    out_.emplace_back(wire[i], start + wireUs(i + 1));
  }
  lineFreeUs_ = start + wireUs(wire.size());
  return start;
}

// --- Requests ---

ReplyForm VirtualReader::formFor(const Request& request, bool multiAntCapable) const {
  ReplyForm form;
  form.crc = request.crc();
  form.multiAnt = multiAntCapable && !multiAntennas().empty();
  return form;
}

void VirtualReader::handle(const Request& request, uint64_t nowUs) {
  ++requests_;
  // Any request wakes a sleeping reader and ends a running stream; a start then begins anew.
  sleeping_ = false;
  stream_.reset();
  const Answer answer = dispatch(request);
  const uint8_t code = request.plainCode();
  const uint64_t readyUs = nowUs + (paced_ ? kProcessingUs : 0);
  emit(formFor(request, isMultiAntCapable(code)), code, answer, readyUs);
  // A stream that began here runs from when its start was answered.
  if (stream_) stream_->slotFromUs = readyUs;
  if (code == 0x50 && answer.status == status::kOk) sleeping_ = true;
  if (code == 0x58 && answer.status == status::kOk) restart();
}

VirtualReader::Answer VirtualReader::dispatch(const Request& request) {
  using namespace status;
  const Answer refused{kRefused, {}};
  Params p(request.params);
  const uint8_t code = request.plainCode();
  switch (code) {
    case 0x00:  // power-amplifier status
      return p.complete() ? Answer{kOk, {}} : refused;
    case 0x01:  // get power
      return p.complete() ? Answer{kOk, {power_[0]}} : refused;
    case 0x02: {  // set power: read power, write power
      const uint8_t read = p.byte(), write = p.byte();
      if (!p.complete() || read > kMaxPower || write > kMaxPower) return refused;
      power_ = {read, write};
      return {kOk, {}};
    }
    case 0x03:  // antenna check: one bit per connected antenna
      return p.complete() ? Answer{kOk, {uint8_t((1u << field_.antennaCount()) - 1)}} : refused;
    case 0x04: {  // choose antenna
      const uint8_t antenna = p.byte();
      return p.complete() && chooseAntenna(antenna) ? Answer{kOk, {}} : refused;
    }
    case 0x05:
      return p.complete() ? Answer{kOk, {frequency_.begin(), frequency_.end()}} : refused;
    case 0x06: {
      const auto bytes = p.bytes(frequency_.size());
      if (!p.complete()) return refused;
      std::copy(bytes.begin(), bytes.end(), frequency_.begin());
      return {kOk, {}};
    }
    case 0x07: {
      if (!p.complete()) return refused;
      Answer answer{kOk, {kVersionHead.begin(), kVersionHead.end()}};
      answer.payload.insert(answer.payload.end(), kVersionTail.begin(), kVersionTail.end());
      return answer;
    }
    case 0x0A:
      return p.complete() ? Answer{kOk, {uid_.begin(), uid_.end()}} : refused;
    case 0x0B:
    case 0x1B:
      if (!p.complete()) return refused;
      transparent_ = code == 0x0B;
      return {kOk, {}};
    case 0x12:  // stop: the running stream has already ended
      return p.complete() ? Answer{kOk, {}} : refused;
    case 0x50:
      return p.complete() ? Answer{kOk, {}} : refused;
    case 0x10:
    case 0x11:
      return startInventory(request);
    case 0x18:
      return singleInventory(request);
    case 0x26:
      return startMultiRead(request);
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x19:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x70:
    case 0x71:
      return tagAccess(request);
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
      return registerCommand(request);
    case 0x38:
    case 0x39:
    case 0x3B:
      return filterCommand(request);
    case 0x3A:
      return startFilterReadBack(request);
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x72:
      return samCommand(request);
    case 0x53:
    case 0x54:
    case 0x56:
    case 0x57:
    case 0x58:
      return updateCommand(request);
    default:
      return refused;
  }
}

VirtualReader::Answer VirtualReader::registerCommand(const Request& request) {
  using namespace status;
  Params p(request.params);
  switch (request.plainCode()) {
    case 0x30: {
      const size_t address = size_t(p.byte()) << 8 | p.byte();
      size_t length = size_t(p.byte()) << 8 | p.byte();
      if (!p.complete() || address >= kRegisterSpaceSize) return {kRefused, {}};
      if (length == 0) length = kRegisterSpaceSize - address;  // to the end of the space
      const auto bytes = registers_.read(address, length);
      if (bytes.size() != length) return {kRefused, {}};
      return {kOk, {bytes.begin(), bytes.end()}};
    }
    case 0x31: {
      const size_t address = size_t(p.byte()) << 8 | p.byte();
      const size_t length = size_t(p.byte()) << 8 | p.byte();
      const auto data = p.rest();
      if (!p.ok() || data.size() != length || !registers_.write(address, data)) {
        return {kRefused, {}};
      }
      return {kOk, {}};
    }
    case 0x32:
      if (!p.complete()) return {kRefused, {}};
      registers_.resetToDefaults();
      return {kOk, {}};
    default:
      if (!p.complete()) return {kRefused, {}};
      registers_.save();
      return {kOk, {}};
  }
}

VirtualReader::Answer VirtualReader::filterCommand(const Request& request) {
  using namespace status;
  Params p(request.params);
  switch (request.plainCode()) {
    case 0x38: {
      auto filter = FilterTable::parse(request.params);
      if (!filter) return {kRefused, {}};
      filters_.put(std::move(*filter));
      return {kOk, {}};
    }
    case 0x39: {
      const uint8_t slot = p.byte();
      if (!p.complete() || slot >= kFilterSlots) return {kRefused, {}};
      return {filters_.erase(slot) ? kOk : kEmpty, {}};
    }
    default: {  // select: option 1 selects the slot's filter, 0 turns filtering off
      const uint8_t slot = p.byte(), option = p.byte();
      if (!p.complete() || slot >= kFilterSlots || option > 1) return {kRefused, {}};
      if (option == 0) {
        filters_.deselect();
        return {kOk, {}};
      }
      return {filters_.select(slot) ? kOk : kEmpty, {}};
    }
  }
}

VirtualReader::Answer VirtualReader::samCommand(const Request& request) {
  using namespace status;
  const uint8_t code = request.plainCode();
  if (code == 0x72) {
    Params p(request.params);
    const uint8_t which = p.byte();
    if (!p.complete() || which > 1) return {kRefused, {}};
    return {kOk, {sr_[which].begin(), sr_[which].end()}};
  }
  const auto apdu = parseApdu(request.params);
  if (!apdu) return {kRefused, {}};
  const ApduResponse response = sam_.process(*apdu);
  // A SAM error is reported with status 0x81, its status words still delivered.
  Answer answer{response.ok() ? kOk : kTagError, {}};
  if (code == 0x43) {
    // The host takes exactly Le bytes before SW1 SW2: the response is cut or padded to Le.
    if (apdu->le) {
      answer.payload = response.data;
      answer.payload.resize(*apdu->le, 0x00);
    }
  } else if (response.ok()) {
    auto& sr = sr_[code - 0x44];
    sr.fill(0x00);
    std::copy_n(response.data.begin(), std::min(response.data.size(), sr.size()), sr.begin());
  }
  answer.payload.push_back(response.sw1);
  answer.payload.push_back(response.sw2);
  return answer;
}

VirtualReader::Answer VirtualReader::updateCommand(const Request& request) {
  using namespace status;
  Params p(request.params);
  switch (request.plainCode()) {
    case 0x53: {
      if (!p.complete()) return {kRefused, {}};
      std::array<uint8_t, 4> challenge{};
      const uint8_t result = firmware_.init(challenge);
      return {result, {challenge.begin(), challenge.end()}};
    }
    case 0x54:
    case 0x56: {
      const auto value = p.bytes(4);
      if (!p.complete()) return {kRefused, {}};
      const std::span<const uint8_t, 4> four(value.data(), 4);
      return {request.plainCode() == 0x54 ? firmware_.rn32(four) : firmware_.size(four), {}};
    }
    case 0x57: {
      const uint8_t header1 = p.byte(), header2 = p.byte();
      const auto block = p.rest();
      if (!p.ok()) return {kRefused, {}};
      return {firmware_.data(header1, header2, block), {}};
    }
    default:
      if (!p.complete()) return {kRefused, {}};
      return {firmware_.commit(), {}};
  }
}

// --- Antennas and state ---

std::vector<uint8_t> VirtualReader::multiAntennas() const {
  std::vector<uint8_t> antennas;
  const uint8_t setting = registers_.at(kMultiAntennaRegister);
  for (uint8_t a = 1; a <= field_.antennaCount() && a <= 8; ++a) {
    if (setting & (1u << (a - 1))) antennas.push_back(a);
  }
  return antennas;
}

std::vector<uint8_t> VirtualReader::activeAntennas() const {
  auto antennas = multiAntennas();
  if (antennas.empty()) antennas.push_back(antenna_);
  return antennas;
}

bool VirtualReader::takesPart(const PlacedTag& placed, uint8_t antenna) const {
  return TagField::visible(placed, antenna, nullptr) && filters_.admits(placed.tag);
}

Gen2Tag* VirtualReader::singleTag() {
  const auto antennas = activeAntennas();
  for (size_t i = 0; i < field_.size(); ++i) {
    PlacedTag& placed = field_.at(i);
    for (uint8_t antenna : antennas) {
      if (takesPart(placed, antenna)) return &placed.tag;
    }
  }
  return nullptr;
}

void VirtualReader::restart() {
  registers_.reload();
  stream_.reset();
  sleeping_ = false;
  transparent_ = false;
  antenna_ = options_.chosenAntenna.value_or(1);
}

}  // namespace uhf::sim
