// The Gen2 rules of the virtual reader's tags: identity and StoredCRC, reads, writes, lock,
// kill and the write faults.
#include "sim/gen2_tag.h"

#include <gtest/gtest.h>

#include "support/frames.h"

namespace uhf::sim {
namespace {

using test::Bytes;
using test::hex;

Bytes bytesOf(std::span<const uint8_t> view) {
  return Bytes(view.begin(), view.end());
}

const Password kNoPassword{};
const Password kAccess{0x12, 0x34, 0x56, 0x78};
const Password kKill{0xCA, 0xFE, 0xF0, 0x0D};

// The GS1 tag data standard's SGTIN-96 example (urn:epc:id:sgtin:0614141.812345.6789).
const Bytes kGs1Epc = hex("30 74 25 7B F7 19 4E 40 00 00 1A 85");

Gen2Tag sampleTag() {
  Bytes user(8);
  for (size_t i = 0; i < user.size(); ++i)
    user[i] = uint8_t(0xA0 + i);
  return Gen2Tag(kGs1Epc, hex("E2 80 11 60 20 00 01 02 03 04 05 06"), user);
}

TEST(Gen2Tag, IdentityAndStoredCrcFollowTheEpc) {
  Gen2Tag tag = sampleTag();
  // StoredCRC = CRC-16 (poly 1021, preset FFFF, complemented) over PC 30 00 and the EPC:
  // worked out apart from the library's CRC (Python's binascii.crc_hqx, complemented).
  EXPECT_EQ(bytesOf(tag.bank(Bank::Epc).first(16)),
            hex("AA F9 30 00 30 74 25 7B F7 19 4E 40 00 00 1A 85"));
  EXPECT_EQ(bytesOf(tag.identity()), hex("30 00 30 74 25 7B F7 19 4E 40 00 00 1A 85"));
  EXPECT_EQ(tag.pc(), 0x3000);
  EXPECT_EQ(tag.storedCrc(), 0xAAF9);
  // The catalogue check value of this CRC (CRC-16/GENIBUS) over "123456789".
  const Bytes check = hex("31 32 33 34 35 36 37 38 39");
  EXPECT_EQ(storedCrcOf(check), 0xD64E);

  Bytes longer = bytesOf(tag.identity());
  longer.push_back(0x99);  // an identity is matched on its own length only
  EXPECT_TRUE(tag.hasIdentity(longer));
  longer[13] ^= 1;
  EXPECT_FALSE(tag.hasIdentity(longer));
}

TEST(Gen2Tag, EpcRewriteThroughTheBankUpdatesPcAndCrc) {
  Gen2Tag tag = sampleTag();
  // The reader's EPC rewrite: new PC (4 EPC words) and the new EPC from word 1 on.
  const TagOutcome out = tag.write(Bank::Epc, 1, hex("20 00 01 23 45 67 89 AB CD EF"), kNoPassword);
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(out.wordsWritten, 5);
  EXPECT_EQ(bytesOf(tag.identity()), hex("20 00 01 23 45 67 89 AB CD EF"));
  EXPECT_EQ(tag.storedCrc(), 0x8E9E);  // worked out as above over 20 00 01 23 .. EF

  // A read of the EPC bank to its end stops where the PC says the EPC ends.
  const ReadResult all = tag.read(Bank::Epc, 0, 0, kNoPassword);
  ASSERT_TRUE(all.outcome.ok());
  EXPECT_EQ(bytesOf(all.data), hex("8E 9E 20 00 01 23 45 67 89 AB CD EF"));

  // A written StoredCRC does not stick: the tag computes its own.
  EXPECT_TRUE(tag.write(Bank::Epc, 0, hex("00 00"), kNoPassword).ok());
  EXPECT_EQ(tag.storedCrc(), 0x8E9E);

  // A PC claiming more EPC words than the bank holds: the missing words backscatter as 0.
  Gen2Tag small(hex("11 22"), {}, {}, 3);
  EXPECT_TRUE(small.write(Bank::Epc, 1, hex("18 00"), kNoPassword).ok());
  EXPECT_EQ(bytesOf(small.identity()), hex("18 00 11 22 00 00 00 00"));
}

TEST(Gen2Tag, ReadBoundsPerBank) {
  Gen2Tag tag = sampleTag();
  struct Case {
    Bank bank;
    uint32_t pointer;
    uint8_t count;
    bool ok;
    const char* data;  // expected bytes, or the expected error code in hex
  };
  const Case cases[] = {
      {Bank::Tid, 0, 2, true, "E2 80 11 60"},
      {Bank::Tid, 4, 2, true, "03 04 05 06"},  // the last two words
      {Bank::Tid, 5, 2, false, "03"},          // one word past the end
      {Bank::Tid, 2, 0, true, "20 00 01 02 03 04 05 06"},
      {Bank::Tid, 6, 0, false, "03"},  // nothing left to read
      {Bank::User, 3, 1, true, "A6 A7"},
      {Bank::User, 0xFFFFFFFF, 1, false, "03"},
      {Bank::Reserved, 0, 4, true, "00 00 00 00 00 00 00 00"},
      {Bank::Reserved, 4, 1, false, "03"},
      {Bank::Epc, 7, 0, true, "1A 85"},  // to the end of the EPC the PC counts
      // Past the EPC the PC counts, a read to the end goes to the end of EPC memory.
      {Bank::Epc, 8, 0, true, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {Bank::Epc, 17, 0, true, "00 00"},
      {Bank::Epc, 18, 0, false, "03"},
      {Bank::Epc, 8, 1, true, "00 00"},  // the bank itself is longer than the EPC
      {Bank(4), 0, 1, false, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << int(c.bank) << " pointer " << c.pointer
                                    << " count " << int(c.count));
    const ReadResult result = tag.read(c.bank, c.pointer, c.count, kNoPassword);
    if (c.ok) {
      ASSERT_TRUE(result.outcome.ok());
      EXPECT_EQ(bytesOf(result.data), hex(c.data));
    } else {
      ASSERT_EQ(result.outcome.reply, TagReply::Error);
      EXPECT_EQ(result.outcome.errorCode, hex(c.data)[0]);
    }
  }
}

TEST(Gen2Tag, WriteAndEraseChangeOnlyTheirWords) {
  Gen2Tag tag = sampleTag();
  EXPECT_TRUE(tag.write(Bank::User, 1, hex("11 22 33 44"), kNoPassword).ok());
  EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("A0 A1 11 22 33 44 A6 A7"));
  const TagOutcome erased = tag.erase(Bank::User, 2, 2, kNoPassword);
  EXPECT_TRUE(erased.ok());
  EXPECT_EQ(erased.wordsWritten, 2);
  EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("A0 A1 11 22 00 00 00 00"));

  // Refused writes leave the memory as it was.
  struct Case {
    uint32_t pointer;
    Bytes words;
    uint8_t error;
  };
  const Case refused[] = {
      {3, hex("01 02 03 04"), gen2::kMemoryOverrun},  // would reach one word past the end
      {0xFFFFFFFF, hex("01 02"), gen2::kMemoryOverrun},
      {0, hex("01 02 03"), gen2::kOtherError},  // not whole words
      {0, {}, gen2::kOtherError},               // no words at all
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(test::toHex(c.words));
    const TagOutcome out = tag.write(Bank::User, c.pointer, c.words, kNoPassword);
    EXPECT_EQ(out.reply, TagReply::Error);
    EXPECT_EQ(out.errorCode, c.error);
    EXPECT_EQ(out.wordsWritten, 0);
  }
  EXPECT_EQ(tag.erase(Bank::User, 0, 0, kNoPassword).errorCode, gen2::kOtherError);
  EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("A0 A1 11 22 00 00 00 00"));
}

TEST(Gen2Tag, AccessPasswordDecidesOpenSecuredOrSilent) {
  Gen2Tag tag = sampleTag();
  tag.setPasswords(kKill, kAccess);
  tag.setLock(LockField::User, {.locked = true, .permalocked = false});

  // Password 0 on a tag with an access password: open, so locked memory refuses.
  EXPECT_EQ(tag.write(Bank::User, 0, hex("01 02"), kNoPassword).errorCode, gen2::kMemoryLocked);
  EXPECT_TRUE(tag.write(Bank::User, 0, hex("01 02"), kAccess).ok());
  // A wrong non-zero password fails the Access: no reply to any command.
  const Password wrong{0x12, 0x34, 0x56, 0x79};
  EXPECT_EQ(tag.read(Bank::User, 0, 1, wrong).outcome.reply, TagReply::Silent);
  EXPECT_EQ(tag.write(Bank::Tid, 0, hex("01 02"), wrong).reply, TagReply::Silent);
  EXPECT_EQ(tag.lock(0, wrong).reply, TagReply::Silent);
  // Unlocked banks stay readable and writable in the open state.
  EXPECT_TRUE(tag.read(Bank::User, 0, 1, kNoPassword).outcome.ok());
  EXPECT_TRUE(tag.write(Bank::Epc, 7, hex("1A 86"), kNoPassword).ok());
}

// Every lock state of a field against the open and the secured state.
TEST(Gen2Tag, LockMatrix) {
  const FieldLock unlocked{false, false}, locked{true, false}, permalocked{true, true},
      permaunlocked{false, true};
  struct Case {
    FieldLock lock;
    bool secured;
    bool allowed;
  };
  const Case matrix[] = {
      {unlocked, false, true},      {unlocked, true, true},      {locked, false, false},
      {locked, true, true},         {permalocked, false, false}, {permalocked, true, false},
      {permaunlocked, false, true}, {permaunlocked, true, true},
  };
  // For a bank the lock governs writing; for a password, reading and writing.
  struct Target {
    LockField field;
    Bank bank;
    uint32_t pointer;
  };
  const Target targets[] = {
      {LockField::Epc, Bank::Epc, 7},
      {LockField::Tid, Bank::Tid, 5},
      {LockField::User, Bank::User, 2},
      {LockField::KillPassword, Bank::Reserved, 1},
      {LockField::AccessPassword, Bank::Reserved, 2},
  };
  for (const Target& target : targets) {
    for (const Case& c : matrix) {
      SCOPED_TRACE(testing::Message()
                   << "field " << int(target.field) << " locked " << c.lock.locked << " perma "
                   << c.lock.permalocked << " secured " << c.secured);
      Gen2Tag tag = sampleTag();
      tag.setPasswords(kKill, kAccess);
      tag.setLock(target.field, c.lock);
      const Password& password = c.secured ? kAccess : kNoPassword;
      // Read first: writing the access password changes what "secured" takes.
      const ReadResult read = tag.read(target.bank, target.pointer, 1, password);
      const bool readable = target.bank != Bank::Reserved || c.allowed;
      EXPECT_EQ(read.outcome.ok(), readable);
      if (!readable) {
        EXPECT_EQ(read.outcome.errorCode, gen2::kMemoryLocked);
      }

      const Bytes before = bytesOf(tag.bank(target.bank));
      const TagOutcome wrote = tag.write(target.bank, target.pointer, hex("5A 5A"), password);
      if (c.allowed) {
        EXPECT_TRUE(wrote.ok());
      } else {
        EXPECT_EQ(wrote.reply, TagReply::Error);
        EXPECT_EQ(wrote.errorCode, gen2::kMemoryLocked);
        EXPECT_EQ(bytesOf(tag.bank(target.bank)), before);
      }
    }
  }
}

TEST(Gen2Tag, ReservedRangeTouchingALockedPasswordIsRefused) {
  Gen2Tag tag = sampleTag();
  tag.setPasswords(kKill, kAccess);
  tag.setLock(LockField::AccessPassword, {.locked = true, .permalocked = false});
  EXPECT_TRUE(tag.read(Bank::Reserved, 0, 2, kNoPassword).outcome.ok());
  EXPECT_EQ(tag.read(Bank::Reserved, 1, 2, kNoPassword).outcome.errorCode, gen2::kMemoryLocked);
  EXPECT_EQ(tag.read(Bank::Reserved, 0, 0, kNoPassword).outcome.errorCode, gen2::kMemoryLocked);
  const ReadResult secured = tag.read(Bank::Reserved, 0, 0, kAccess);
  ASSERT_TRUE(secured.outcome.ok());
  EXPECT_EQ(bytesOf(secured.data), hex("CA FE F0 0D 12 34 56 78"));
}

TEST(Gen2Tag, LockPayloadSetsTheFieldsItMasks) {
  struct Case {
    const char* payload;  // the reader's 3 bytes
    FieldLock kill, access, epc, tid, user;
  };
  const FieldLock none{}, lk{true, false}, pl{true, true}, pu{false, true};
  const Case cases[] = {
      {"00 00 00", none, none, none, none, none},
      {"0C 02 00", lk, none, none, none, none},  // kill password locked
      {"03 00 80", none, lk, none, none, none},  // access password locked
      {"00 C0 20", none, none, lk, none, none},  // EPC locked
      {"0F FE AA", lk, lk, lk, lk, lk},
      {"0F FF FF", pl, pl, pl, pl, pl},
      {"0F FD 55", pu, pu, pu, pu, pu},
      {"F0 30 08", none, none, none, lk, none},    // high nibble of byte 0 is not payload
      {"00 10 00", none, none, none, none, none},  // permalock mask bit of TID, action 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Gen2Tag tag = sampleTag();
    const Bytes payload = hex(c.payload);
    EXPECT_TRUE(tag.lock(std::span<const uint8_t, 3>(payload.data(), 3), kNoPassword).ok());
    EXPECT_EQ(tag.lockState(LockField::KillPassword), c.kill);
    EXPECT_EQ(tag.lockState(LockField::AccessPassword), c.access);
    EXPECT_EQ(tag.lockState(LockField::Epc), c.epc);
    EXPECT_EQ(tag.lockState(LockField::Tid), c.tid);
    EXPECT_EQ(tag.lockState(LockField::User), c.user);
  }
}

TEST(Gen2Tag, LockNeedsSecuredStateAndPermalockNeverChanges) {
  Gen2Tag tag = sampleTag();
  tag.setPasswords(kKill, kAccess);
  constexpr uint32_t kLockUser = 0x00802;      // User mask lock bit, action lock
  constexpr uint32_t kPermalockEpc = 0x0C030;  // EPC both mask bits, lock + permalock
  EXPECT_EQ(tag.lock(kLockUser, kNoPassword).reply, TagReply::Silent);
  EXPECT_EQ(tag.lockState(LockField::User), FieldLock{});

  ASSERT_TRUE(tag.lock(kPermalockEpc, kAccess).ok());
  EXPECT_EQ(tag.lockState(LockField::Epc), (FieldLock{true, true}));
  // Re-asserting a permalock is ignored for that field, and the Lock succeeds.
  EXPECT_TRUE(tag.lock(kPermalockEpc, kAccess).ok());
  // Unlocking it, together with a change to User, fails whole: User stays unlocked.
  constexpr uint32_t kUnlockEpcLockUser = 0x08802;
  const TagOutcome refused = tag.lock(kUnlockEpcLockUser, kAccess);
  EXPECT_EQ(refused.reply, TagReply::Error);
  EXPECT_EQ(refused.errorCode, gen2::kMemoryLocked);
  EXPECT_EQ(tag.lockState(LockField::Epc), (FieldLock{true, true}));
  EXPECT_EQ(tag.lockState(LockField::User), FieldLock{});
  // And the permalocked bank refuses writes even in the secured state.
  EXPECT_EQ(tag.write(Bank::Epc, 2, hex("00 00"), kAccess).errorCode, gen2::kMemoryLocked);
}

// A "lock every field" routine meets tags that left the factory with permalocked fields: a
// payload asserting a permalock again is ignored for that field alone; only deasserting a
// permalock (or flipping the other bit of a permalocked field) refuses the whole Lock.
TEST(Gen2Tag, LockOfAPermalockedFieldIsIgnoredUnlessItWouldUndoThePermalock) {
  const FieldLock none{}, lk{true, false}, pl{true, true}, pu{false, true};
  struct Case {
    const char* what;
    FieldLock tidBefore;
    uint32_t payload;
    bool done;
    FieldLock tid, user;  // after
  };
  const Case cases[] = {
      // TID: mask bits 13 (lock) and 12 (permalock), action bits 3 and 2; User: 11, 10, 1, 0.
      {"permalock everything, TID already permalocked", pl, 0x3C0F, true, pl, pl},
      {"permanently writeable sent to a permalocked TID", pl, 0x3C06, true, pl, lk},
      {"permalock sent to a permanently unlocked TID", pu, 0x3C0F, true, pu, pl},
      {"permalock mask alone, asserting", pl, 0x1004, true, pl, none},
      {"deasserting the permalock of TID", pl, 0x380A, false, pl, none},
      {"unlocking a permalocked TID, permalock bit not masked", pl, 0x2802, false, pl, none},
      {"lock bit of a permalocked TID unchanged", pl, 0x280A, true, pl, lk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gen2Tag tag = sampleTag();
    tag.setLock(LockField::Tid, c.tidBefore);
    const TagOutcome out = tag.lock(c.payload, kNoPassword);
    if (c.done) {
      EXPECT_TRUE(out.ok());
    } else {
      EXPECT_EQ(out.reply, TagReply::Error);
      EXPECT_EQ(out.errorCode, gen2::kMemoryLocked);
    }
    EXPECT_EQ(tag.lockState(LockField::Tid), c.tid);
    EXPECT_EQ(tag.lockState(LockField::User), c.user);
  }
}

TEST(Gen2Tag, InjectedErrorsFailOperationsWithTheirCode) {
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "reads too" : "spares reads");
    Gen2Tag tag = sampleTag();
    tag.setPasswords(kKill, kAccess);
    tag.injectError(Gen2Tag::InjectedError{gen2::kNonSpecificError, reads});
    EXPECT_EQ(tag.write(Bank::User, 0, hex("00 00"), kAccess).errorCode, gen2::kNonSpecificError);
    EXPECT_EQ(tag.lock(0x00802, kAccess).errorCode, gen2::kNonSpecificError);
    EXPECT_EQ(tag.kill(kKill).errorCode, gen2::kNonSpecificError);
    EXPECT_FALSE(tag.killed());
    EXPECT_EQ(tag.read(Bank::User, 0, 1, kAccess).outcome.ok(), !reads);
    // Still silent where a tag says nothing at all.
    EXPECT_EQ(tag.write(Bank::User, 0, hex("00 00"), kKill).reply, TagReply::Silent);
    EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("A0 A1 A2 A3 A4 A5 A6 A7"));
  }
}

TEST(Gen2Tag, UmiFollowsUserMemoryAtPowerUp) {
  struct Case {
    Bytes user;
    uint16_t pc;
  };
  const Case cases[] = {
      {{}, 0x3000},                  // no User memory
      {hex("00 00 12 34"), 0x3000},  // bits 03h-07h clear: no data announced
      {hex("E0 00"), 0x3000},        // bits 00h-02h do not count
      {hex("01 00"), 0x3400},        // bit 07h
      {hex("10 00 00 00"), 0x3400},  // bit 03h
  };
  for (const Case& c : cases) {
    Gen2Tag tag(kGs1Epc, {}, c.user);
    EXPECT_EQ(tag.pc(), c.pc) << test::toHex(c.user);
  }
  // Within a session the identity stays; the next power-up computes it afresh.
  Gen2Tag tag(kGs1Epc, {}, hex("00 00"));
  ASSERT_TRUE(tag.write(Bank::User, 0, hex("1F 00"), kNoPassword).ok());
  EXPECT_EQ(tag.pc(), 0x3000);
  tag.powerUp();
  EXPECT_EQ(tag.pc(), 0x3400);
  EXPECT_EQ(bytesOf(tag.identity()).front(), 0x34);
  EXPECT_EQ(tag.storedCrc(), storedCrcOf(tag.identity()));
}

TEST(Gen2Tag, Kill) {
  Gen2Tag unprotected = sampleTag();
  // A tag whose kill password is 0 cannot be killed.
  const TagOutcome zero = unprotected.kill(kNoPassword);
  EXPECT_EQ(zero.reply, TagReply::Error);
  EXPECT_EQ(zero.errorCode, gen2::kOtherError);
  EXPECT_FALSE(unprotected.killed());

  Gen2Tag tag = sampleTag();
  tag.setPasswords(kKill, kAccess);
  EXPECT_EQ(tag.kill(kAccess).reply, TagReply::Silent);
  EXPECT_EQ(tag.kill(kNoPassword).reply, TagReply::Silent);
  tag.setInsufficientPower(true);
  EXPECT_EQ(tag.kill(kKill).errorCode, gen2::kInsufficientPower);
  EXPECT_FALSE(tag.killed());
  tag.setInsufficientPower(false);

  EXPECT_TRUE(tag.kill(kKill).ok());
  EXPECT_TRUE(tag.killed());
  // A killed tag answers nothing.
  EXPECT_EQ(tag.read(Bank::Tid, 0, 1, kAccess).outcome.reply, TagReply::Silent);
  EXPECT_EQ(tag.write(Bank::User, 0, hex("00 00"), kAccess).reply, TagReply::Silent);
  EXPECT_EQ(tag.kill(kKill).reply, TagReply::Silent);
}

TEST(Gen2Tag, WriteStoppingAfterKWords) {
  struct Case {
    std::optional<uint8_t> errorCode;
    TagReply reply;
  };
  const Case cases[] = {{std::nullopt, TagReply::Stopped},
                        {gen2::kInsufficientPower, TagReply::Error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reply));
    Gen2Tag tag = sampleTag();
    tag.stopNextWriteAfter(2, c.errorCode);
    const TagOutcome out = tag.write(Bank::User, 0, hex("01 01 02 02 03 03 04 04"), kNoPassword);
    EXPECT_EQ(out.reply, c.reply);
    EXPECT_EQ(out.wordsWritten, 2);
    if (c.errorCode) {
      EXPECT_EQ(out.errorCode, *c.errorCode);
    }
    EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("01 01 02 02 A4 A5 A6 A7"));
    // One shot: the next write goes through whole.
    const TagOutcome next = tag.write(Bank::User, 0, hex("09 09 09 09 09 09 09 09"), kNoPassword);
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(next.wordsWritten, 4);
  }

  // A stop in the EPC bank leaves the identity of the words that did land.
  Gen2Tag tag = sampleTag();
  tag.stopNextWriteAfter(1);
  EXPECT_EQ(tag.write(Bank::Epc, 1, hex("20 00 01 23 45 67 89 AB CD EF"), kNoPassword).reply,
            TagReply::Stopped);
  EXPECT_EQ(bytesOf(tag.identity()), hex("20 00 30 74 25 7B F7 19 4E 40"));

  // Erase stops the same way; a write no longer than the limit completes and clears it.
  Gen2Tag erasing = sampleTag();
  erasing.stopNextWriteAfter(1);
  EXPECT_EQ(erasing.erase(Bank::User, 0, 3, kNoPassword).wordsWritten, 1);
  EXPECT_EQ(bytesOf(erasing.bank(Bank::User)), hex("00 00 A2 A3 A4 A5 A6 A7"));
  erasing.stopNextWriteAfter(2);
  EXPECT_TRUE(erasing.write(Bank::User, 0, hex("01 01 02 02"), kNoPassword).ok());
  EXPECT_TRUE(erasing.erase(Bank::User, 0, 4, kNoPassword).ok());
}

TEST(Gen2Tag, InsufficientPowerChangesNothingButReadsWork) {
  Gen2Tag tag = sampleTag();
  tag.setInsufficientPower(true);
  EXPECT_EQ(tag.write(Bank::User, 0, hex("00 00"), kNoPassword).errorCode,
            gen2::kInsufficientPower);
  EXPECT_EQ(tag.erase(Bank::User, 0, 1, kNoPassword).errorCode, gen2::kInsufficientPower);
  EXPECT_EQ(tag.lock(0x00802, kNoPassword).errorCode, gen2::kInsufficientPower);
  EXPECT_EQ(bytesOf(tag.bank(Bank::User)), hex("A0 A1 A2 A3 A4 A5 A6 A7"));
  EXPECT_EQ(tag.lockState(LockField::User), FieldLock{});
  EXPECT_TRUE(tag.read(Bank::User, 0, 1, kNoPassword).outcome.ok());
}

TEST(Gen2Tag, SelectMatchesBitsOfABank) {
  Gen2Tag tag = sampleTag();
  struct Case {
    Bank bank;
    uint32_t bitPointer;
    uint16_t bitCount;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {Bank::Epc, 0x20, 8, "30", true},  // the EPC header
      {Bank::Epc, 0x20, 8, "31", false},
      {Bank::Epc, 0x20, 14, "30 74", true},  // header, filter and partition bits
      {Bank::Epc, 0x20, 14, "30 77", true},  // bits past the count do not matter
      {Bank::Epc, 0x20, 16, "30 77", false},
      {Bank::Epc, 0x24, 4, "00", true},  // a nibble not on a byte boundary
      {Bank::Epc, 0x10, 5, "30", true},  // the PC's length bits: 6 words
      {Bank::Tid, 0, 32, "E2 80 11 60", true},
      {Bank::Tid, 0, 32, "E2 00 34 12", false},
      {Bank::User, 56, 8, "A7", true},
      {Bank::User, 57, 8, "00", false},  // one bit past the end of the bank
      {Bank::User, 0xFFFFFFFF, 1, "00", false},
      {Bank::Epc, 0, 0, "", true},  // no mask: every tag
      {Bank::Reserved, 0, 8, "00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << int(c.bank) << " at " << c.bitPointer << " "
                                    << c.bitCount << " bits " << c.mask);
    Selection selection{c.bank, c.bitPointer, c.bitCount, {}};
    const Bytes mask = hex(c.mask);
    std::copy(mask.begin(), mask.end(), selection.mask.begin());
    EXPECT_EQ(tag.matches(selection), c.matches);
  }
}

}  // namespace
}  // namespace uhf::sim
