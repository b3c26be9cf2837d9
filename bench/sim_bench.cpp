// Whole exports against the in-process virtual reader in instant mode: the library and the
// reader's own work together, with no wire in between. `wire_ns` is what the same bytes take
// on a 115200-baud UART, so the summary shows how little of that the host side costs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "uhflink.h"
#include "wire.h"

namespace {

using uhf::bench::kWireNsPerByte;

// A sim handle that counts the bytes that would have crossed the line.
class SimLink {
 public:
  explicit SimLink(const char* locator) {
    if (UhfOpenDevice(&handle_, locator, 6) != 1) {
      handle_ = nullptr;
      return;
    }
    UhfSetTransportListener(handle_, &SimLink::count, this);
  }
  ~SimLink() {
    if (handle_ != nullptr) UhfClosePort(&handle_);
  }
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  DeviceHandle handle() const { return handle_; }
  uint64_t bytes() const { return bytes_; }

 private:
  static void count(void* context, int, const unsigned char*, int n) {
    static_cast<SimLink*>(context)->bytes_ += uint64_t(n);
  }
  DeviceHandle handle_ = nullptr;
  uint64_t bytes_ = 0;
};

void SimReadDataByEpc(benchmark::State& state) {
  SimLink link("sim:tags=1");
  unsigned char length = 0;
  std::array<uint8_t, 64> identity{};
  if (link.handle() == nullptr ||
      UhfInventorySingleTag(link.handle(), &length, identity.data(), 0) != 1)
    return state.SkipWithError("no tag in the virtual field");
  const uint8_t password[4] = {0, 0, 0, 0};
  const uint8_t pointer[1] = {0};
  uint8_t data[16];
  uint8_t errorCode = 0;
  const uint64_t before = link.bytes();
  for (auto _ : state) {
    if (UhfReadDataByEPC(link.handle(), password, 3, pointer, 8, identity.data(), data, &errorCode,
                         0) != 1)
      return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data);
  }
  state.counters["wire_ns"] =
      double(link.bytes() - before) / double(state.iterations()) * kWireNsPerByte;
}
BENCHMARK(SimReadDataByEpc);

// One tag of an inventory that runs until stopped, collected with UhfReadInventory.
void SimReadInventoryItem(benchmark::State& state) {
  SimLink link("sim:tags=200");
  if (link.handle() == nullptr || UhfStartInventory(link.handle(), 1, 0, 0) != 1)
    return state.SkipWithError("inventory did not start");
  unsigned char length = 0;
  std::array<uint8_t, 64> identity{};
  const uint64_t before = link.bytes();
  for (auto _ : state) {
    if (UhfReadInventory(link.handle(), &length, identity.data()) != 1)
      return state.SkipWithError("inventory ended");
    benchmark::DoNotOptimize(identity);
  }
  state.counters["wire_ns"] =
      double(link.bytes() - before) / double(state.iterations()) * kWireNsPerByte;
  UhfStopOperation(link.handle(), 0);
}
BENCHMARK(SimReadInventoryItem);

}  // namespace

BENCHMARK_MAIN();
