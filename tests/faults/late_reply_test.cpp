// A reply that comes after its call has given up must not pass for the next request's answer:
// the protocol carries no sequence numbers, so the next request waits until the line has been
// quiet for a whole bridge read time-out, dropping what arrives meanwhile.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/sim_fixture.h"
#include "support/frames.h"
#include "support/scripted_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

using test::Bytes;
using test::hex;
using test::ScriptedBridge;

constexpr uint32_t kBridgeReadMs = 2000;
const unsigned char kNoPassword[4] = {0, 0, 0, 0};
const Bytes kIdentity = hex("30 00 E2 00 11 22 33 44 55 66 77 88 99 AA");

// What the transport listener saw, with the virtual time of each chunk.
struct Seen {
  int direction;
  Bytes bytes;
  uint32_t atMs;
};
struct Wire {
  ScriptedBridge* bridge;
  std::vector<Seen> seen;
  static void listen(void* context, int direction, const unsigned char* bytes, int count) {
    auto* wire = static_cast<Wire*>(context);
    wire->seen.push_back({direction, Bytes(bytes, bytes + count), wire->bridge->now()});
  }
};

int kill(ScriptedBridge& bridge) {
  unsigned char errorCode = 0;
  return UhfKillTagByEPC(bridge.handle(), kNoPassword, kIdentity.data(), &errorCode, 0);
}

TEST(LateReply, IsDroppedAndTheNextRequestWaitsForQuiet) {
  struct Case {
    const char* name;
    const char* inTime;  // what arrives while the first kill waits (wire bytes)
    int linkError;
    bool settles;
  };
  const Case cases[] = {
      {"no reply", "", UHF_LINK_NO_REPLY, true},
      {"a reply cut short", "AA 03 17", UHF_LINK_INCOMPLETE, true},
      {"a malformed reply", "AA 03 FF 12", UHF_LINK_FRAMING, true},
      {"a reply with a bad CRC", "AA 05 97 00 00 00 55", UHF_LINK_CRC, true},
      {"a whole reply refusing", "AA 03 17 80 55", UHF_LINK_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBridge bridge;
    Wire wire{&bridge, {}};
    UhfSetTransportListener(bridge.handle(), &Wire::listen, &wire);
    bridge.queue(hex(c.inTime));
    EXPECT_EQ(kill(bridge), 0);
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), c.linkError);
    const uint32_t firstEnded = bridge.now();

    // The first kill's reply, a second after the call gave up. The reader never answers the
    // second kill.
    const Bytes late = hex("AA 03 17 00 55");
    if (c.settles) bridge.queueLate(late, 1000);
    wire.seen.clear();
    EXPECT_EQ(kill(bridge), 0) << "a late reply taken for the second kill's";
    EXPECT_EQ(UhfGetLinkError(bridge.handle()), UHF_LINK_NO_REPLY);
    EXPECT_EQ(bridge.calls(ScriptedBridge::Op::Write), 2);

    ASSERT_FALSE(wire.seen.empty());
    size_t sent = 0;
    while (sent < wire.seen.size() && wire.seen[sent].direction != UHF_DIRECTION_SENT)
      ++sent;
    ASSERT_LT(sent, wire.seen.size());
    if (!c.settles) {
      EXPECT_EQ(sent, 0u) << "nothing is read ahead of the request";
      EXPECT_EQ(wire.seen[0].atMs, firstEnded);
      continue;
    }
    // The late reply was read and shown, then the line stayed quiet a whole read time-out.
    Bytes dropped;
    for (size_t i = 0; i < sent; ++i)
      dropped.insert(dropped.end(), wire.seen[i].bytes.begin(), wire.seen[i].bytes.end());
    EXPECT_EQ(dropped, late);
    EXPECT_GE(wire.seen[sent].atMs - wire.seen[sent - 1].atMs, kBridgeReadMs);
  }
}

// Once the line has settled, the next call is an ordinary one and waits for nothing.
TEST(LateReply, SettlingOnceIsEnough) {
  ScriptedBridge bridge;
  EXPECT_EQ(kill(bridge), 0);  // no reply
  bridge.queue(hex("AA 03 17 00 55"));
  EXPECT_EQ(kill(bridge), 1);
  const uint32_t before = bridge.now();
  bridge.queue(hex("AA 03 17 00 55"));
  EXPECT_EQ(kill(bridge), 1);
  EXPECT_EQ(bridge.now(), before);
}

// Against the virtual reader: the first read's reply comes after the call has given up, the
// second read asks another tag. Without the quiet period the first tag's words would be
// handed back as the second tag's.
TEST(LateReply, AReadByEpcNeverReturnsTheTagBeforesData) {
  test::SimReader sim("sim:tags=2");
  std::array<Bytes, 2> identities;
  {
    ASSERT_EQ(UhfStartInventory(sim.handle(), 1, 1, 0), 1);  // one round
    std::array<unsigned char, 64> identity{};
    unsigned char length = 0;
    for (Bytes& each : identities) {
      ASSERT_EQ(UhfReadInventory(sim.handle(), &length, identity.data()), 1);
      each.assign(identity.begin(), identity.begin() + length);
    }
    while (UhfReadInventory(sim.handle(), &length, identity.data()) == 1) {
    }
  }
  ASSERT_NE(identities[0], identities[1]);
  // Words 2 to 7 of the EPC bank: the tag's EPC, bytes 2 to 13 of its identity.
  const unsigned char pointer[1] = {0x02};
  auto readEpc = [&](const Bytes& identity, Bytes* epc) {
    unsigned char data[12] = {};
    unsigned char errorCode = 0;
    const int result = UhfReadDataByEPC(sim.handle(), kNoPassword, 1, pointer, 6, identity.data(),
                                        data, &errorCode, 0);
    epc->assign(data, data + sizeof data);
    return result;
  };
  // Later than the 10 s time-out and the bridge read under way at its end.
  sim.reader().inject({sim::FaultKind::LateReply, 12500});
  Bytes epc;
  EXPECT_EQ(readEpc(identities[0], &epc), 0);
  EXPECT_EQ(sim.linkError(), UHF_LINK_NO_REPLY);
  ASSERT_EQ(readEpc(identities[1], &epc), 1);
  EXPECT_EQ(epc, Bytes(identities[1].begin() + 2, identities[1].end()));
}

}  // namespace
}  // namespace uhf
