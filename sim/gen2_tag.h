// One EPC Class-1 Gen2 tag as the virtual reader sees it: four memory banks, passwords, the
// lock state of each lockable field, kill, and the error codes a tag backscatters.
//
// The model is byte oriented: banks are byte arrays, words are two bytes high byte first,
// passwords are the 4 bytes in the order they travel (byte 0 first). Every operation takes
// the access password the reader was given and works out the tag's state from it:
//   - password 0: secured when the tag's access password is 0, else open;
//   - non-zero and equal to the tag's: secured;
//   - non-zero and different: the Access fails and the tag falls silent (TagReply::Silent).
// Nothing here throws; every failure is a TagOutcome.
//
// Files of the tag model (the rest of sim/ belongs to the protocol side):
//   gen2_tag.h/.cpp    this tag
//   tag_field.h/.cpp   the tags in front of each antenna, selection, the seeded default field
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace uhf::sim {

// Gen2 memory bank numbers, as the reader's memBank byte carries them.
enum class Bank : uint8_t { Reserved = 0, Epc = 1, Tid = 2, User = 3 };

// Error codes a Gen2 tag backscatters (its error reply), passed through by the reader.
namespace gen2 {
inline constexpr uint8_t kOtherError = 0x00;
inline constexpr uint8_t kMemoryOverrun = 0x03;
inline constexpr uint8_t kMemoryLocked = 0x04;
inline constexpr uint8_t kInsufficientPower = 0x0B;
inline constexpr uint8_t kNonSpecificError = 0x0F;
}  // namespace gen2

// A 32-bit Gen2 password as 4 bytes, most significant first (Reserved bank byte order).
using Password = std::array<uint8_t, 4>;

// The five fields a Gen2 Lock payload addresses, in payload order.
enum class LockField : uint8_t { KillPassword = 0, AccessPassword = 1, Epc = 2, Tid = 3, User = 4 };
inline constexpr size_t kLockFieldCount = 5;

// Lock state of one field. `locked`: passwords readable/writable, banks writable, only in the
// secured state. `permalocked`: the state can never change again; locked + permalocked means
// never accessible, unlocked + permalocked means always accessible.
struct FieldLock {
  bool locked = false;
  bool permalocked = false;
  friend bool operator==(const FieldLock&, const FieldLock&) = default;
};

// How the tag answered.
enum class TagReply : uint8_t {
  Done,     // executed in full
  Error,    // Gen2 error reply: `errorCode` holds the tag's code; writes report words done
  Stopped,  // a write stopped part way and the tag sent no error code (words done reported)
  Silent,   // no reply: wrong password, the command is not allowed in this state, tag killed
};

struct TagOutcome {
  TagReply reply = TagReply::Done;
  uint8_t errorCode = 0;     // meaningful for TagReply::Error only
  uint8_t wordsWritten = 0;  // write/erase: words actually written (all of them on Done)

  bool ok() const { return reply == TagReply::Done; }
  static TagOutcome done(uint8_t words = 0) { return {TagReply::Done, 0, words}; }
  static TagOutcome error(uint8_t code, uint8_t words = 0) {
    return {TagReply::Error, code, words};
  }
  static TagOutcome silent() { return {TagReply::Silent, 0, 0}; }
};

// A read: the outcome and, on success, a view of the bytes read. The view points into the
// tag's memory and stays valid until the tag is changed.
struct ReadResult {
  TagOutcome outcome;
  std::span<const uint8_t> data;
};

// A Gen2 Select-like match: `bitCount` bits of `mask` (most significant bit of byte 0 first)
// compared with the bank's memory from bit `bitPointer` on. A count of 0 matches every tag.
struct Selection {
  Bank bank = Bank::Epc;
  uint32_t bitPointer = 0;
  uint16_t bitCount = 0;  // 0 .. 256
  std::array<uint8_t, 32> mask{};
};

// Words in each bank of a default tag.
inline constexpr size_t kReservedWords = 4;      // kill password, access password
inline constexpr size_t kEpcBankWords = 2 + 16;  // StoredCRC, PC, up to 256 bits of EPC
inline constexpr size_t kUserWords = 32;
// Largest TagIdentity (PC + 31 EPC words).
inline constexpr size_t kIdentityCapacity = 64;

// Everything a tag keeps from one session to the next, as a saved state holds it.
struct TagImage {
  std::vector<uint8_t> reserved, epc, tid, user;  // whole banks, StoredCRC and PC included
  std::array<FieldLock, kLockFieldCount> locks{};
  bool killed = false;
};

// Largest banks a restored tag may have, in bytes.
inline constexpr size_t kMaxEpcBankBytes = 2 * (2 + 31 + 1);  // StoredCRC, PC, EPC, XPC
inline constexpr size_t kMaxBankBytes = 8192;

class Gen2Tag {
 public:
  // A tag with the given EPC (whole words), TID and User contents; passwords 0, nothing
  // locked. The EPC bank holds `epcBankWords` words (StoredCRC and PC included); an EPC longer
  // than the bank allows is cut to fit. TID and User bytes are padded to whole words.
  Gen2Tag(std::span<const uint8_t> epc, std::span<const uint8_t> tid, std::span<const uint8_t> user,
          size_t epcBankWords = kEpcBankWords);

  // --- What the tag backscatters ---
  // PC word followed by the EPC words the PC's length field counts, as the inventory returns
  // it: ((first byte >> 3) + 1) * 2 bytes. EPC words the bank does not hold read as zero.
  std::span<const uint8_t> identity() const;
  uint16_t pc() const;
  uint16_t storedCrc() const;
  // The EPC words the PC counts (identity without the PC).
  std::span<const uint8_t> epc() const { return identity().subspan(2); }
  // True when `bytes` starts with this tag's TagIdentity (length from its first byte).
  bool hasIdentity(std::span<const uint8_t> bytes) const;

  // --- Gen2 operations (the reader's tag-access commands land here) ---
  // Gen2 carries the bank in two bits: a Bank value above 3 is refused with 0x00 (the
  // protocol side decides whether it masks the reader's byte first). A killed tag, or a
  // wrong non-zero access password, gives Silent.
  // `wordCount` 0 reads to the end of the bank; for the EPC bank, to the end of the EPC the
  // PC counts, or to the end of EPC memory from a pointer past that EPC. Past the bank: 0x03.
  // Locked passwords in the open state, permalocked-locked passwords always: 0x04.
  ReadResult read(Bank bank, uint32_t wordPointer, uint8_t wordCount,
                  const Password& accessPassword) const;
  // Writes whole words (`words` holds 2 bytes per word, an even count; an odd count or no
  // words at all: 0x00, as Gen2 has no such write). Past the bank: 0x03,
  // nothing written. A locked field in the open state, or a permalocked-locked field: 0x04,
  // nothing written. A write into the EPC bank updates the PC-dependent identity and
  // recomputes the StoredCRC (a written StoredCRC word is replaced by the computed one).
  TagOutcome write(Bank bank, uint32_t wordPointer, std::span<const uint8_t> words,
                   const Password& accessPassword);
  // Gen2 BlockErase: sets `wordCount` words to zero, under the same rules as write.
  TagOutcome erase(Bank bank, uint32_t wordPointer, uint8_t wordCount,
                   const Password& accessPassword);
  // Gen2 Lock with the 20-bit payload (10 mask bits then 10 action bits, right-aligned).
  // Needs the secured state (open: Silent). For a permalocked field, a payload that asserts
  // its permalock bit again is ignored for that field (whatever it says of the other bit) and
  // the rest is carried out; one that would deassert the permalock bit, or change the other
  // bit alone: 0x04 and nothing changes.
  TagOutcome lock(uint32_t payload, const Password& accessPassword);
  // The same with the payload as the reader carries it: 3 bytes, most significant first.
  TagOutcome lock(std::span<const uint8_t, 3> payload, const Password& accessPassword);
  // Gen2 Kill. A matching non-zero password kills the tag for good (killed() turns true and
  // it answers nothing any more). A tag whose kill password is 0 cannot be killed: 0x00. A
  // wrong password: Silent.
  TagOutcome kill(const Password& killPassword);

  // --- Saved state ---
  TagImage image() const;
  // The tag an image describes, powered up (UMI and StoredCRC computed); nullopt when the
  // banks cannot be a tag's: Reserved not 4 words, an EPC bank under 2 words or above
  // kMaxEpcBankBytes, odd byte counts, banks above kMaxBankBytes.
  static std::optional<Gen2Tag> fromImage(const TagImage& image);

  // --- Setup and inspection, no Gen2 rules applied ---
  void setPasswords(const Password& kill, const Password& access);
  void setLock(LockField field, FieldLock state) { locks_[size_t(field)] = state; }
  FieldLock lockState(LockField field) const { return locks_[size_t(field)]; }
  // Replaces the EPC: PC length bits follow the new length (other PC bits kept), StoredCRC
  // recomputed. Whole words; cut to what the bank holds.
  //
  // The tag computes the PC's UMI bit when it powers up (constructed, or restored from saved
  // state): set exactly when bits 03h-07h of User memory (the low five bits of its first
  // byte) hold a one. Within a session it keeps that value, so a tag's identity does not
  // change under a host that addresses it by EPC when it writes User memory.
  void powerUp();
  void setEpc(std::span<const uint8_t> epc);
  // The raw bytes of a bank.
  std::span<const uint8_t> bank(Bank bank) const;
  bool killed() const { return killed_; }
  // Bit-level Select match against this tag's memory; past the end of the bank: no match.
  // Bank 0 (Reserved) never matches, as in Gen2. Memory only: a killed tag still matches
  // (TagField leaves killed tags out of every query), so an excluding filter built on
  // !matches() cannot bring one back.
  bool matches(const Selection& selection) const;

  // --- Faults ---
  // The next write or erase stops after `words` words: with `errorCode` it ends in a Gen2
  // error reply carrying that code, without one it ends in TagReply::Stopped. One shot; a
  // write of `words` or fewer words completes normally and clears the fault.
  void stopNextWriteAfter(uint8_t words, std::optional<uint8_t> errorCode = std::nullopt);
  // While set, every write, erase, lock and kill fails with 0x0B (insufficient power) and
  // changes nothing; reads still work.
  void setInsufficientPower(bool weak) { weak_ = weak; }
  // While set, every operation the tag would carry out fails with `code` instead and changes
  // nothing: writes, erases, locks and kills, and reads too when `reads` is set. A killed tag
  // or a wrong password still gets no answer.
  struct InjectedError {
    uint8_t code = gen2::kNonSpecificError;
    bool reads = true;
    friend bool operator==(const InjectedError&, const InjectedError&) = default;
  };
  void injectError(std::optional<InjectedError> error) { injected_ = error; }
  std::optional<InjectedError> injectedError() const { return injected_; }

 private:
  enum class State : uint8_t { Open, Secured, Denied };
  State stateFor(const Password& accessPassword) const;
  std::vector<uint8_t>* bankBytes(Bank bank);
  bool fieldAccessible(LockField field, State state) const;
  // Whether words [firstWord, firstWord + wordCount) of `bank` may be written (for the
  // Reserved bank: read or written) in `state`, by the lock state of the fields they touch.
  bool accessible(Bank bank, uint32_t firstWord, size_t wordCount, State state) const;
  TagOutcome store(Bank bank, uint32_t wordPointer, const uint8_t* words, size_t wordCount,
                   const Password& accessPassword);
  void refreshEpc();
  // The failure an operation gets before it changes anything, if any.
  std::optional<uint8_t> forcedError(bool isRead) const;

  std::vector<uint8_t> reserved_, epcBank_, tid_, user_;
  std::array<FieldLock, kLockFieldCount> locks_{};
  std::array<uint8_t, kIdentityCapacity> identity_{};
  bool killed_ = false;
  bool weak_ = false;
  std::optional<InjectedError> injected_;
  std::optional<uint8_t> stopAfter_;
  std::optional<uint8_t> stopError_;
};

// Bytes of the PC word and the EPC words its length field (top five bits of the PC's first
// byte) counts: 2 to 64.
constexpr size_t identityLengthOf(uint8_t pcFirstByte) {
  return (size_t(pcFirstByte >> 3) + 1) * 2;
}

// Gen2 CRC-16 as StoredCRC uses it (poly 0x1021, preset 0xFFFF, complemented) over PC + EPC.
uint16_t storedCrcOf(std::span<const uint8_t> pcAndEpc);

}  // namespace uhf::sim
