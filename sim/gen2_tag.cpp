#include "sim/gen2_tag.h"

#include <algorithm>

#include "sim/crc16.h"

namespace uhf::sim {

namespace {

constexpr size_t kWordBytes = 2;
constexpr size_t kPcOffset = 2;   // EPC bank byte of the PC word
constexpr size_t kEpcOffset = 4;  // EPC bank byte of the first EPC word
constexpr size_t kMaxEpcWords = 31;
constexpr uint16_t kPcLengthMask = 0xF800;
constexpr uint8_t kPcUmiBit = 0x04;     // in the PC's first byte
constexpr uint8_t kUserUmiBits = 0x1F;  // bits 03h-07h of User memory
constexpr int kPcLengthShift = 11;
constexpr uint32_t kLockPayloadMask = 0xFFFFF;
constexpr size_t kKillPasswordWords = 2;  // Reserved words 0-1; the access password is 2-3
constexpr size_t kBankCount = 4;

std::vector<uint8_t> wholeWords(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  if (out.size() % kWordBytes != 0) out.push_back(0);
  return out;
}

bool isZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

uint16_t storedCrcOf(std::span<const uint8_t> pcAndEpc) {
  return gen2Crc16(pcAndEpc);
}

Gen2Tag::Gen2Tag(std::span<const uint8_t> epc, std::span<const uint8_t> tid,
                 std::span<const uint8_t> user, size_t epcBankWords)
    : reserved_(kReservedWords * kWordBytes, 0),
      epcBank_(std::max<size_t>(epcBankWords, 2) * kWordBytes, 0),
      tid_(wholeWords(tid)),
      user_(wholeWords(user)) {
  setEpc(epc);
  powerUp();
}

TagImage Gen2Tag::image() const {
  return {reserved_, epcBank_, tid_, user_, locks_, killed_};
}

std::optional<Gen2Tag> Gen2Tag::fromImage(const TagImage& image) {
  const auto wholeWordsWithin = [](const std::vector<uint8_t>& bank, size_t max) {
    return bank.size() % kWordBytes == 0 && bank.size() <= max;
  };
  if (image.reserved.size() != kReservedWords * kWordBytes || image.epc.size() < 2 * kWordBytes ||
      !wholeWordsWithin(image.epc, kMaxEpcBankBytes) ||
      !wholeWordsWithin(image.tid, kMaxBankBytes) || !wholeWordsWithin(image.user, kMaxBankBytes)) {
    return std::nullopt;
  }
  Gen2Tag tag({}, image.tid, image.user, image.epc.size() / kWordBytes);
  tag.reserved_ = image.reserved;
  tag.epcBank_ = image.epc;
  tag.locks_ = image.locks;
  tag.killed_ = image.killed;
  tag.powerUp();
  return tag;
}

std::span<const uint8_t> Gen2Tag::identity() const {
  return {identity_.data(), identityLengthOf(identity_[0])};
}

uint16_t Gen2Tag::pc() const {
  return uint16_t(epcBank_[kPcOffset] << 8 | epcBank_[kPcOffset + 1]);
}

uint16_t Gen2Tag::storedCrc() const {
  return uint16_t(epcBank_[0] << 8 | epcBank_[1]);
}

bool Gen2Tag::hasIdentity(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return false;
  const size_t length = identityLengthOf(bytes[0]);
  const auto own = identity();
  return bytes.size() >= length && length == own.size() &&
         std::equal(own.begin(), own.end(), bytes.begin());
}

std::span<const uint8_t> Gen2Tag::bank(Bank which) const {
  switch (which) {
    case Bank::Reserved:
      return reserved_;
    case Bank::Epc:
      return epcBank_;
    case Bank::Tid:
      return tid_;
    case Bank::User:
      return user_;
  }
  return {};
}

std::vector<uint8_t>* Gen2Tag::bankBytes(Bank which) {
  switch (which) {
    case Bank::Reserved:
      return &reserved_;
    case Bank::Epc:
      return &epcBank_;
    case Bank::Tid:
      return &tid_;
    case Bank::User:
      return &user_;
  }
  return nullptr;
}

Gen2Tag::State Gen2Tag::stateFor(const Password& accessPassword) const {
  const std::span<const uint8_t> own(reserved_.data() + kKillPasswordWords * kWordBytes, 4);
  if (isZero(accessPassword)) return isZero(own) ? State::Secured : State::Open;
  // A wrong password fails the Access: the tag goes back to arbitrate and says nothing.
  return std::equal(own.begin(), own.end(), accessPassword.begin()) ? State::Secured
                                                                    : State::Denied;
}

bool Gen2Tag::fieldAccessible(LockField field, State state) const {
  const FieldLock lock = locks_[size_t(field)];
  if (!lock.locked) return true;
  if (lock.permalocked) return false;
  return state == State::Secured;
}

bool Gen2Tag::accessible(Bank which, uint32_t firstWord, size_t wordCount, State state) const {
  switch (which) {
    case Bank::Reserved:
      if (firstWord < kKillPasswordWords && !fieldAccessible(LockField::KillPassword, state)) {
        return false;
      }
      return firstWord + wordCount <= kKillPasswordWords ||
             fieldAccessible(LockField::AccessPassword, state);
    case Bank::Epc:
      return fieldAccessible(LockField::Epc, state);
    case Bank::Tid:
      return fieldAccessible(LockField::Tid, state);
    case Bank::User:
      return fieldAccessible(LockField::User, state);
  }
  return false;
}

ReadResult Gen2Tag::read(Bank which, uint32_t wordPointer, uint8_t wordCount,
                         const Password& accessPassword) const {
  const State state = stateFor(accessPassword);
  if (killed_ || state == State::Denied) return {TagOutcome::silent(), {}};
  if (size_t(which) >= kBankCount) return {TagOutcome::error(gen2::kOtherError), {}};
  const std::span<const uint8_t> memory = bank(which);
  const size_t bankWords = memory.size() / kWordBytes;
  size_t count = wordCount;
  if (count == 0) {
    // To the end of the bank; the EPC bank ends where the EPC the PC counts ends.
    size_t end = bankWords;
    if (which == Bank::Epc && wordPointer <= identity().size() / kWordBytes) {
      end = std::min(end, identity().size() / kWordBytes + 1);
    }
    if (wordPointer >= end) return {TagOutcome::error(gen2::kMemoryOverrun), {}};
    count = end - wordPointer;
  } else if (wordPointer > bankWords || count > bankWords - wordPointer) {
    return {TagOutcome::error(gen2::kMemoryOverrun), {}};
  }
  // Only the passwords can be read-locked; the other banks are always readable.
  if (which == Bank::Reserved && !accessible(which, wordPointer, count, state)) {
    return {TagOutcome::error(gen2::kMemoryLocked), {}};
  }
  if (const auto code = forcedError(true)) return {TagOutcome::error(*code), {}};
  return {TagOutcome::done(), memory.subspan(wordPointer * kWordBytes, count * kWordBytes)};
}

TagOutcome Gen2Tag::write(Bank which, uint32_t wordPointer, std::span<const uint8_t> words,
                          const Password& accessPassword) {
  if (words.size() % kWordBytes != 0) return TagOutcome::error(gen2::kOtherError);
  return store(which, wordPointer, words.data(), words.size() / kWordBytes, accessPassword);
}

TagOutcome Gen2Tag::erase(Bank which, uint32_t wordPointer, uint8_t wordCount,
                          const Password& accessPassword) {
  return store(which, wordPointer, nullptr, wordCount, accessPassword);
}

TagOutcome Gen2Tag::store(Bank which, uint32_t wordPointer, const uint8_t* words, size_t wordCount,
                          const Password& accessPassword) {
  const State state = stateFor(accessPassword);
  if (killed_ || state == State::Denied) return TagOutcome::silent();
  std::vector<uint8_t>* memory = bankBytes(which);
  // Gen2 has no write of zero words, and no fifth bank.
  if (memory == nullptr || wordCount == 0) return TagOutcome::error(gen2::kOtherError);
  const size_t bankWords = memory->size() / kWordBytes;
  if (wordPointer > bankWords || wordCount > bankWords - wordPointer) {
    return TagOutcome::error(gen2::kMemoryOverrun);
  }
  if (!accessible(which, wordPointer, wordCount, state)) {
    return TagOutcome::error(gen2::kMemoryLocked);
  }
  if (const auto code = forcedError(false)) return TagOutcome::error(*code);

  size_t done = wordCount;
  const bool stops = stopAfter_ && *stopAfter_ < wordCount;
  if (stops) done = *stopAfter_;
  const std::optional<uint8_t> stopError = stopError_;
  stopAfter_.reset();
  stopError_.reset();

  uint8_t* target = memory->data() + wordPointer * kWordBytes;
  if (words != nullptr) {
    std::copy(words, words + done * kWordBytes, target);
  } else {
    std::fill(target, target + done * kWordBytes, uint8_t{0});
  }
  if (which == Bank::Epc) refreshEpc();

  if (!stops) return TagOutcome::done(uint8_t(done));
  if (stopError) return TagOutcome::error(*stopError, uint8_t(done));
  return {TagReply::Stopped, 0, uint8_t(done)};
}

TagOutcome Gen2Tag::lock(uint32_t payload, const Password& accessPassword) {
  const State state = stateFor(accessPassword);
  // Lock is a command of the secured state; in any other the tag ignores it.
  if (killed_ || state != State::Secured) return TagOutcome::silent();
  if (const auto code = forcedError(false)) return TagOutcome::error(*code);
  payload &= kLockPayloadMask;

  std::array<FieldLock, kLockFieldCount> next = locks_;
  for (size_t field = 0; field < kLockFieldCount; ++field) {
    // Field f: mask bits 19-2f (lock) and 18-2f (permalock); action bits 9-2f and 8-2f.
    const int maskBit = 19 - 2 * int(field);
    const int actionBit = 9 - 2 * int(field);
    const bool lockMask = payload >> maskBit & 1, permaMask = payload >> (maskBit - 1) & 1;
    const bool lockAction = payload >> actionBit & 1, permaAction = payload >> (actionBit - 1) & 1;
    if (locks_[field].permalocked) {
      // Asserting a permalock again leaves the field as it is; nothing else may touch it.
      if (permaMask && permaAction) continue;
      if (permaMask || (lockMask && lockAction != locks_[field].locked)) {
        return TagOutcome::error(gen2::kMemoryLocked);
      }
      continue;
    }
    if (lockMask) next[field].locked = lockAction;
    if (permaMask) next[field].permalocked = permaAction;
  }
  locks_ = next;
  return TagOutcome::done();
}

TagOutcome Gen2Tag::lock(std::span<const uint8_t, 3> payload, const Password& accessPassword) {
  const uint32_t bits = uint32_t(payload[0] & 0x0F) << 16 | uint32_t(payload[1]) << 8 | payload[2];
  return lock(bits, accessPassword);
}

TagOutcome Gen2Tag::kill(const Password& killPassword) {
  if (killed_) return TagOutcome::silent();
  const std::span<const uint8_t> own(reserved_.data(), 4);
  // A zero kill password protects the tag: it refuses any Kill.
  if (isZero(own)) return TagOutcome::error(gen2::kOtherError);
  if (!std::equal(own.begin(), own.end(), killPassword.begin())) return TagOutcome::silent();
  if (const auto code = forcedError(false)) return TagOutcome::error(*code);
  killed_ = true;
  return TagOutcome::done();
}

void Gen2Tag::setPasswords(const Password& kill, const Password& access) {
  std::copy(kill.begin(), kill.end(), reserved_.begin());
  std::copy(access.begin(), access.end(), reserved_.begin() + kKillPasswordWords * kWordBytes);
}

void Gen2Tag::setEpc(std::span<const uint8_t> epc) {
  const size_t roomWords = epcBank_.size() / kWordBytes - 2;
  const size_t words = std::min({(epc.size() + 1) / kWordBytes, roomWords, kMaxEpcWords});
  std::fill(epcBank_.begin() + kEpcOffset, epcBank_.end(), uint8_t{0});
  std::copy_n(epc.begin(), std::min(epc.size(), words * kWordBytes), epcBank_.begin() + kEpcOffset);
  const uint16_t pcWord = uint16_t((pc() & ~kPcLengthMask) | words << kPcLengthShift);
  epcBank_[kPcOffset] = uint8_t(pcWord >> 8);
  epcBank_[kPcOffset + 1] = uint8_t(pcWord);
  refreshEpc();
}

std::optional<uint8_t> Gen2Tag::forcedError(bool isRead) const {
  if (injected_ && (!isRead || injected_->reads)) return injected_->code;
  if (weak_ && !isRead) return gen2::kInsufficientPower;
  return std::nullopt;
}

void Gen2Tag::powerUp() {
  const bool umi = !user_.empty() && (user_[0] & kUserUmiBits) != 0;
  epcBank_[kPcOffset] = uint8_t((epcBank_[kPcOffset] & ~kPcUmiBit) | (umi ? kPcUmiBit : 0));
  refreshEpc();
}

void Gen2Tag::refreshEpc() {
  // What the tag backscatters follows the PC; EPC words past the bank read as zero.
  identity_.fill(0);
  const size_t length = identityLengthOf(epcBank_[kPcOffset]);
  const size_t held = std::min(length, epcBank_.size() - kPcOffset);
  std::copy_n(epcBank_.begin() + kPcOffset, held, identity_.begin());
  // The tag computes its StoredCRC itself (at power-up); the model keeps it current.
  const uint16_t crc = storedCrcOf(identity());
  epcBank_[0] = uint8_t(crc >> 8);
  epcBank_[1] = uint8_t(crc);
}

bool Gen2Tag::matches(const Selection& selection) const {
  if (selection.bank == Bank::Reserved || size_t(selection.bank) >= kBankCount) {
    return false;
  }
  if (selection.bitCount == 0) return true;
  const size_t maxBits = selection.mask.size() * 8;
  const std::span<const uint8_t> memory = bank(selection.bank);
  if (selection.bitCount > maxBits || selection.bitPointer > memory.size() * 8 ||
      selection.bitCount > memory.size() * 8 - selection.bitPointer) {
    return false;
  }
  for (size_t i = 0; i < selection.bitCount; ++i) {
    const size_t at = selection.bitPointer + i;
    const bool tagBit = memory[at / 8] >> (7 - at % 8) & 1;
    const bool maskBit = selection.mask[i / 8] >> (7 - i % 8) & 1;
    if (tagBit != maskBit) return false;
  }
  return true;
}

void Gen2Tag::stopNextWriteAfter(uint8_t words, std::optional<uint8_t> errorCode) {
  stopAfter_ = words;
  stopError_ = errorCode;
}

}  // namespace uhf::sim
