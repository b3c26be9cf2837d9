// Reads a tag's TID, writes two words of user memory and reads them back.
//   example_read_write [LOCATOR]
#include <array>
#include <iostream>

#include "uhflink.hpp"

int main(int argc, char** argv) try {
  uhf::Reader reader(argc > 1 ? argv[1] : "sim");
  uhf::Tag tag = reader.inventorySingle();
  std::cout << "tag " << tag.epcHex() << '\n';

  uhf::ReadResult tid = reader.read(tag, uhf::Bank::Tid, 0, 6);
  std::cout << "TID " << uhf::toHex(tid.data) << '\n';

  const std::array<uint8_t, 4> words = {0xCA, 0xFE, 0x12, 0x34};
  reader.write(tag, uhf::Bank::User, 0, words);
  std::cout << "user " << uhf::toHex(reader.read(tag, uhf::Bank::User, 0, 2).data) << '\n';

  // A tag error carries the Gen2 code and its name.
  try {
    std::cout << uhf::toHex(reader.read(tag, uhf::Bank::Tid, 1000, 4).data) << '\n';
  } catch (const uhf::TagError& e) {
    std::cout << "as expected: " << e.name() << " (0x" << std::hex << int(e.code()) << ")\n";
  }
  return 0;
} catch (const uhf::Error& e) {
  std::cerr << e.what() << '\n';
  return 1;
}
