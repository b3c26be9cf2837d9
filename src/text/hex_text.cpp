// Bytes to hex text and back. Any length converts: there is no fixed work area.
#include <cstddef>

#include "uhflink.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Anything that is not a hex digit counts as 0.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

void UhfCharToCString(const unsigned char* bytes, char* hexText, int byteCount) noexcept {
  if (bytes == nullptr || hexText == nullptr || byteCount <= 0) return;
  // size_t positions: 2 * i would overflow an int for counts from 2^30 on.
  for (size_t i = 0; i < size_t(byteCount); ++i) {
    hexText[2 * i] = kDigits[bytes[i] >> 4];
    hexText[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

// The result counts the bytes written: none for a count below 2 or a missing buffer.
int UhfCStringToChar(const char* hexText, unsigned char* bytes, int charCount) noexcept {
  if (charCount < 2 || hexText == nullptr || bytes == nullptr) return 0;
  const int count = charCount / 2;
  for (int k = 0; k < count; ++k) {
    bytes[k] = static_cast<unsigned char>(digitValue(hexText[2 * k]) * 16 +
                                          digitValue(hexText[2 * k + 1]));
  }
  return count;
}
