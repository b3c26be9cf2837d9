// Opens the virtual reader through the C++ API and prints its UID.
#include <cstdio>
#include <uhflink.hpp>

int main() {
  DeviceHandle reader = nullptr;
  unsigned char uid[12];
  if (!UhfOpenDevice(&reader, "sim", 6)) return 1;
  const int ok = UhfGetReaderUID(reader, uid, 0);
  UhfClosePort(&reader);
  if (!ok) return 1;
  for (unsigned char byte : uid) std::printf("%02X", byte);
  std::printf("\n");
  return 0;
}
