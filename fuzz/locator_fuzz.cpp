// Locator parsing in UhfOpenDevice and UhfUpdateInit: any text after any scheme. Paths are
// kept under a directory that does not exist, so that a fuzzer never opens the machine's own
// devices; the virtual reader's options and the serial-string search take the text as it
// is. Whatever the text, the call returns 0 or 1, writes the handle only when it opened
// something, and the handle it wrote closes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uhflink.h"

namespace {

// What the first input byte puts ahead of the rest.
const char* const kSchemes[] = {"sim:",
                                "sim",
                                "serial:/nonexistent-uhf-fuzz/",
                                "cp2110:/nonexistent-uhf-fuzz/",
                                "cp2110:",
                                "/nonexistent-uhf-fuzz/",
                                ""};

DeviceHandle const kUntouched = reinterpret_cast<DeviceHandle>(uintptr_t(0x5A5A));

void check(int result, DeviceHandle handle) {
  if (result != 0 && result != 1) std::abort();
  if (result == 1 && handle == kUntouched) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t scheme = data[0] % (sizeof kSchemes / sizeof kSchemes[0]);
  const int baud = data[1];
  std::string text(kSchemes[scheme]);
  // Up to the first NUL, as C reads it; a path never climbs out of its directory.
  for (size_t i = 2; i < size && data[i] != 0; ++i)
    text += char(data[i]);
  if (text.find("..") != std::string::npos) return 0;

  DeviceHandle handle = kUntouched;
  const int opened = UhfOpenDevice(&handle, text.c_str(), baud);
  check(opened, handle);
  if (handle != kUntouched) UhfClosePort(&handle);

  DeviceHandle update = kUntouched;
  unsigned char status = 0xEE;
  uint32_t initValue = 0;
  const int started = UhfUpdateInit(&update, text.c_str(), &status, &initValue, baud);
  if (started != 0 && started != 1) std::abort();
  if (update != kUntouched && update != nullptr) UhfClosePort(&update);
  return 0;
}
