// Lists the tags in the field, with read counts, stopping after two seconds or 100 reads.
//   example_inventory [LOCATOR]      (default: sim, the virtual reader)
#include <chrono>
#include <iostream>
#include <unordered_map>

#include "uhflink.hpp"

int main(int argc, char** argv) try {
  uhf::Reader reader(argc > 1 ? argv[1] : "sim");

  // As a range: leaving the loop early stops the reader.
  std::unordered_map<uhf::Tag, int> counts;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int reads = 0;
  for (const uhf::TagRead& read : reader.tags()) {
    ++counts[read.tag];
    if (++reads == 100 || std::chrono::steady_clock::now() > until) break;
  }
  for (const auto& [tag, count] : counts)
    std::cout << tag.epcHex() << "  PC " << std::hex << tag.pc() << std::dec << "  x" << count
              << '\n';

  // As a callback, in the multi-antenna form: return false to stop. The reader answers in
  // that form once its antenna setting enables antennas (the virtual reader: a bit each).
  reader.setMultiAntenna(0x01);
  reader.inventory(
      [](const uhf::TagRead& read) {
        std::cout << "antenna " << int(read.antenna.value_or(0)) << ": " << read.tag.epcHex()
                  << '\n';
        return true;
      },
      uhf::InventoryOptions{true, std::nullopt});
  return 0;
} catch (const uhf::Error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
