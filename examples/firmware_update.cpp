// Carries a firmware image to the reader in 1 KiB blocks.
//   example_firmware_update [LOCATOR [FILE]]   (without FILE: 4000 bytes of a test pattern)
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "uhflink.hpp"

int main(int argc, char** argv) try {
  std::vector<uint8_t> image;
  if (argc > 2) {
    std::ifstream in(argv[2], std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    for (int i = 0; i < 4000; ++i)
      image.push_back(uint8_t(i * 7));
  }

  uhf::FirmwareUpdate update(argc > 1 ? argv[1] : "sim");
  update.sendRn32(update.initBytes());  // the reader's challenge goes back as it came
  const auto size = uint32_t(image.size());
  update.sendSize({uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
  constexpr size_t kBlock = 1024;
  for (size_t at = 0, block = 0; at < image.size(); at += kBlock, ++block) {
    std::span<const uint8_t> data(image.data() + at, std::min(kBlock, image.size() - at));
    update.sendData(uint8_t(block >> 8), uint8_t(block), data);  // header: the block number
  }
  update.commit();
  std::cout << "updated: " << size << " bytes\n";
  return 0;
} catch (const uhf::Error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
