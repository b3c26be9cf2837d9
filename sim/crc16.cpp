#include "sim/crc16.h"

namespace uhf::sim {

uint16_t gen2Crc16(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0x0000;
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc ^= uint16_t(byte) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
  }
  return uint16_t(~crc);
}

}  // namespace uhf::sim
