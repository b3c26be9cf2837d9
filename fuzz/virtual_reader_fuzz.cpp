// The virtual reader fed arbitrary request bytes: whatever a host sends, it must neither crash
// nor run past a length, and every reply it queues must be a whole frame it can deliver.
// Input: two option bytes (field size, antennas, pacing; injected faults), then the bytes the
// host sends, cut into writes at each 0x55 so that requests arrive in pieces as on a real line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "sim/sim_options.h"
#include "sim/virtual_reader.h"

namespace {

// More than the longest reply on the wire (2048 bytes, every one stuffed); a stream that runs
// until stopped is cut off here, so that an input costs little however it ends.
constexpr size_t kMaxReplyBytes = 8192;

void drain(uhf::sim::VirtualReader& reader, uint64_t& nowUs) {
  for (size_t taken = 0; taken < kMaxReplyBytes; ++taken) {
    const auto due = reader.nextByteUs(nowUs);
    if (!due) return;
    if (*due > nowUs) nowUs = *due;
    if (!reader.take(nowUs)) __builtin_trap();  // due now, yet not delivered
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t shape = data[0];
  const uint8_t faults = data[1];
  data += 2;
  size -= 2;

  // The option parser sees the same bytes as text.
  (void)uhf::sim::parseSimOptions(
      std::string_view(reinterpret_cast<const char*>(data), size < 64 ? size : 64));

  uhf::sim::SimOptions options;
  options.tags = shape & 0x07;
  options.antennas = uint8_t(1 + ((shape >> 3) & 0x03));
  options.paced = (shape & 0x20) != 0;
  options.seed = shape;
  uhf::sim::VirtualReader reader(options);
  for (int i = 0; i < 4; ++i) {
    if (faults & (1 << i)) {
      reader.inject({uhf::sim::FaultKind((faults >> 4) % 6), uint32_t(faults >> 2)});
    }
  }

  uint64_t nowUs = 1'000'000;
  size_t start = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0x55 && i + 1 != size) continue;
    reader.receive(std::span<const uint8_t>(data + start, i + 1 - start), nowUs);
    start = i + 1;
    // Now and then the host flushes instead of reading, as a new request does.
    if ((i & 7) == 3) {
      reader.discardOutput();
    } else {
      drain(reader, nowUs);
    }
    nowUs += 1000;
  }
  drain(reader, nowUs);
  return 0;
}
