// A virtual reader opened through the public exports, as an application opens it, with the
// reader behind the handle at hand for faults and for looking at its state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/sim_bridge.h"
#include "uhflink.h"

namespace uhf::test {

// The arguments most tag accesses share: no access password, word pointer 0 (one EBV byte).
inline constexpr unsigned char kNoPassword[4] = {0, 0, 0, 0};
inline constexpr unsigned char kWordZero[1] = {0};

class SimReader {
 public:
  explicit SimReader(const std::string& locator = "sim", int baudCode = 6) {
    EXPECT_EQ(UhfOpenDevice(&handle_, locator.c_str(), baudCode), 1) << locator;
  }
  ~SimReader() {
    if (handle_ != nullptr) UhfClosePort(&handle_);
  }
  SimReader(const SimReader&) = delete;
  SimReader& operator=(const SimReader&) = delete;

  DeviceHandle handle() const { return handle_; }
  sim::SimBridge& bridge() { return *dynamic_cast<sim::SimBridge*>(bridgeOf(handle_)); }
  sim::VirtualReader& reader() { return bridge().reader(); }
  int linkError() const { return UhfGetLinkError(handle_); }

 private:
  DeviceHandle handle_ = nullptr;
};

}  // namespace uhf::test
