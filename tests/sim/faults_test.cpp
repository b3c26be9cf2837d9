// Faults on demand: each gives the library's documented failure, and the exchange after it
// works again.
#include <array>
#include <vector>

#include "sim_fixture.h"

namespace uhf {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::SimReader;

int getVersion(DeviceHandle handle, int crc) {
  std::array<unsigned char, 6> head{};
  std::array<unsigned char, 3> tail{};
  return UhfGetVersion(handle, head.data(), tail.data(), crc);
}

TEST(Faults, EachReplyFaultFailsAsDocumentedAndTheNextExchangeWorks) {
  struct Case {
    const char* name;
    Fault fault;
    int crc;
    int result;
    int linkError;
  };
  const Case cases[] = {
      {"lost reply", {FaultKind::LoseReply}, 0, 0, UHF_LINK_NO_REPLY},
      {"reply after the time-outs", {FaultKind::LateReply, 3000}, 1, 0, UHF_LINK_NO_REPLY},
      // Begun within the bridge's read time-out: read to its end, however late.
      {"reply late but begun in time", {FaultKind::LateReply, 1500}, 0, 1, UHF_LINK_OK},
      {"corrupted byte, CRC mode", {FaultKind::CorruptByte}, 1, 0, UHF_LINK_CRC},
      {"corrupted CRC", {FaultKind::CorruptCrc}, 1, 0, UHF_LINK_CRC},
      {"noise ahead of the frame", {FaultKind::Noise, 9}, 1, 1, UHF_LINK_OK},
      {"truncated frame", {FaultKind::Truncate}, 0, 0, UHF_LINK_INCOMPLETE},
      {"truncated after the start byte", {FaultKind::Truncate, 1}, 1, 0, UHF_LINK_INCOMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimReader sim;
    sim.reader().inject(c.fault);
    EXPECT_EQ(getVersion(sim.handle(), c.crc), c.result);
    EXPECT_EQ(sim.linkError(), c.linkError);
    EXPECT_EQ(getVersion(sim.handle(), c.crc), 1);
    EXPECT_EQ(sim.linkError(), UHF_LINK_OK);
  }
}

TEST(Faults, PlainModeCannotTellACorruptedStatusByte) {
  SimReader sim;
  sim.reader().inject({FaultKind::CorruptByte});
  std::array<unsigned char, 12> uid{};
  // The status byte arrives as 0x80: a refusal, not a link error.
  EXPECT_EQ(UhfGetReaderUID(sim.handle(), uid.data(), 0), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_OK);
  EXPECT_EQ(UhfGetReaderUID(sim.handle(), uid.data(), 0), 1);
}

TEST(Faults, AFaultInAStreamCostsOneFrameAndTheStreamGoesOn) {
  SimReader sim("sim:tags=4");
  ASSERT_EQ(UhfStartInventory(sim.handle(), 1, 1, 1), 1);
  sim.reader().inject({FaultKind::CorruptCrc});  // the first tag reply
  sim.reader().inject({FaultKind::LoseReply});   // the second
  std::array<unsigned char, 64> identity{};
  unsigned char length = 0;
  EXPECT_EQ(UhfReadInventory(sim.handle(), &length, identity.data()), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_CRC);
  int more = 0;
  while (UhfReadInventory(sim.handle(), &length, identity.data()) == 1)
    ++more;
  EXPECT_EQ(more, 2) << "tags 3 and 4";
  EXPECT_EQ(sim.linkError(), UHF_LINK_OK) << "ended on the reader's last frame";
}

TEST(Faults, AFrameCutShortInAMultiAntennaStream) {
  SimReader sim("sim:tags=1,antennas=2");
  const unsigned char both = 0x03;
  ASSERT_EQ(UhfSetMultiANT(sim.handle(), &both, 0), 1);
  ASSERT_EQ(UhfStartInventoryForMultiAnt(sim.handle(), 0, 0, 0), 1);
  unsigned char antenna = 0, length = 0;
  std::array<unsigned char, 64> identity{};
  ASSERT_EQ(UhfReadInventoryFromMultiAnt(sim.handle(), &antenna, &length, identity.data()), 1);
  EXPECT_EQ(antenna, 1);
  sim.reader().inject({FaultKind::Truncate, 5});  // the inventory's last frame
  EXPECT_EQ(UhfReadInventoryFromMultiAnt(sim.handle(), &antenna, &length, identity.data()), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_INCOMPLETE);
  unsigned char setting = 0;
  EXPECT_EQ(UhfGetMultiANT(sim.handle(), &setting, 0), 1);
}

TEST(Faults, ADeviceThatFailsEverything) {
  SimReader sim("sim:fail");  // the UART set-up fails too, which the open does not report
  EXPECT_EQ(getVersion(sim.handle(), 0), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_WRITE_FAILED);
  unsigned char length = 0;
  std::array<unsigned char, 64> identity{};
  EXPECT_EQ(UhfReadInventory(sim.handle(), &length, identity.data()), 0);
  sim.bridge().setFailing(false);
  EXPECT_EQ(getVersion(sim.handle(), 0), 1);
}

TEST(Faults, AnUnpluggedReaderIsGone) {
  SimReader sim;
  sim.bridge().unplug();
  EXPECT_EQ(getVersion(sim.handle(), 1), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_DEVICE_GONE);
  unsigned char length = 0;
  std::array<unsigned char, 64> identity{};
  EXPECT_EQ(UhfReadInventory(sim.handle(), &length, identity.data()), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_DEVICE_GONE);
}

}  // namespace
}  // namespace uhf
