// Hex text both ways: exact output sizes, and text made of digits round-trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uhflink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int count = int(size);
  std::vector<char> text(2 * size);
  UhfCharToCString(data, text.data(), count);
  std::vector<unsigned char> back(size);
  if (UhfCStringToChar(text.data(), back.data(), 2 * count) != count) std::abort();
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();

  std::vector<unsigned char> parsed(size / 2);
  if (UhfCStringToChar(reinterpret_cast<const char*>(data), parsed.data(), count) != count / 2) {
    std::abort();
  }
  return 0;
}
