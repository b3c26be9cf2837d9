// What the plain and the multi-antenna inventory share: the start request and the test that
// tells a tag reply of a running inventory from anything else.
#pragma once

#include <cstdint>

#include "link/command_frame.h"
#include "link/reply.h"

namespace uhf {

// Code 0x10 alone, or 0x11 with the parameter byte when withParameter's low byte is nonzero.
CommandFrame inventoryStart(FrameReader reader, int withParameter, int parameter, int crcFlag);

// 0x10 or 0x11 once the CRC bit and bit 5 are masked off: the reader may echo any of the
// eight codes this lets through.
bool isInventoryCode(uint8_t code);

// An inventory code with status bits 7 and 0 clear: one tag follows.
bool isTagReply(const Reply& reply);

}  // namespace uhf
