// A stream that loses one frame on the way loses only that item.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/sim_bridge.h"
#include "uhflink.h"

namespace uhf {
namespace {

// One lost frame of a stream costs only its item: the next call brings the next one, and the
// stream still ends on the reader's own last frame.
TEST(TransportFaults, ALostStreamFrameCostsOneItem) {
  DeviceHandle handle = nullptr;
  ASSERT_EQ(UhfOpenDevice(&handle, "sim:tags=3,seed=4", 6), 1);
  auto& sim = *dynamic_cast<sim::SimBridge*>(bridgeOf(handle));
  ASSERT_EQ(UhfStartInventory(handle, 0, 0, 1), 1);
  sim.reader().inject({sim::FaultKind::LateReply, 0});  // the first tag passes
  sim.reader().inject({sim::FaultKind::LoseReply});     // the second is lost
  std::vector<std::vector<uint8_t>> seen;
  std::array<uint8_t, 64> identity{};
  uint8_t length = 0;
  while (seen.size() < 10 && UhfReadInventory(handle, &length, identity.data()) == 1)
    seen.emplace_back(identity.begin(), identity.begin() + length);
  const auto& field = sim.reader().field();
  const auto idOf = [&](size_t i) {
    return std::vector<uint8_t>(field.at(i).tag.identity().begin(),
                                field.at(i).tag.identity().end());
  };
  EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{idOf(0), idOf(2)}));
  EXPECT_EQ(UhfGetLinkError(handle), UHF_LINK_OK);
  UhfClosePort(&handle);
}

}  // namespace
}  // namespace uhf
