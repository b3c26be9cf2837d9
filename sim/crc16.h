// The CRC-16 of EPC Gen2 (CRC-16/GENIBUS): the reader's frame CRC and a tag's StoredCRC.
// The virtual reader keeps its own copy so that a fault in the host's codec is never
// mirrored by the peer it is tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace uhf::sim {

// Polynomial 0x1021, preset 0xFFFF, bits most significant first, result complemented.
uint16_t gen2Crc16(std::span<const uint8_t> bytes);

}  // namespace uhf::sim
