// Opens the virtual reader through the C++ API, prints its UID and the tags of one round.
#include <cstdio>
#include <exception>
#include <uhflink.hpp>

int main() {
  try {
    uhf::Reader reader("sim");
    const auto uid = reader.uid();
    for (unsigned char byte : uid)
      std::printf("%02X", byte);
    std::printf("\n");
    int tags = 0;
    uhf::InventoryOptions oneRound;
    oneRound.parameter = 1;
    reader.inventory(
        [&](const uhf::TagRead& read) {
          std::printf("%s\n", read.tag.epcHex().c_str());
          ++tags;
        },
        oneRound);
    return tags > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
