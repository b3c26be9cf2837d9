#include "inventory/inventory_replies.h"

namespace uhf {

namespace {

constexpr uint8_t kInventoryCodeMask = 0x5F;
constexpr uint8_t kInventoryCode = 0x10;
constexpr uint8_t kInventoryWithParameterCode = 0x11;
// Bit 7 marks a failure, bit 0 the reader's start acknowledgement: neither is a tag.
constexpr uint8_t kNotATagBits = 0x81;

}  // namespace

CommandFrame inventoryStart(FrameReader reader, int withParameter, int parameter, int crcFlag) {
  const bool multiAnt = reader == FrameReader::MultiAnt;
  const bool hasParameter = (withParameter & 0xFF) != 0;
  const Command& command =
      hasParameter ? (multiAnt ? command::kStartInventoryMultiAntWithParameter
                               : command::kStartInventoryWithParameter)
                   : (multiAnt ? command::kStartInventoryMultiAnt : command::kStartInventory);
  CommandFrame frame(command, crcFlag);
  if (hasParameter) frame.byte(parameter);
  return frame;
}

bool isInventoryCode(uint8_t code) {
  const uint8_t masked = code & kInventoryCodeMask;
  return masked == kInventoryCode || masked == kInventoryWithParameterCode;
}

bool isTagReply(const Reply& reply) {
  return isInventoryCode(reply.code()) && (reply.status() & kNotATagBits) == 0;
}

}  // namespace uhf
