#include "sim/sam.h"

#include <algorithm>

namespace uhf::sim {
namespace {

ApduResponse status(uint8_t sw1, uint8_t sw2) {
  ApduResponse response;
  response.sw1 = sw1;
  response.sw2 = sw2;
  return response;
}

}  // namespace

std::optional<Apdu> parseApdu(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  Apdu apdu{bytes[0], bytes[1], bytes[2], bytes[3], {}, std::nullopt};
  if (bytes.size() == 4) return apdu;
  if (bytes.size() == 5) {
    apdu.le = bytes[4];
    return apdu;
  }
  const size_t lc = bytes[4];
  if (bytes.size() != lc + 5 && bytes.size() != lc + 6) return std::nullopt;
  apdu.data = bytes.subspan(5, lc);
  if (bytes.size() == lc + 6) apdu.le = bytes.back();
  return apdu;
}

Sam::Sam(uint32_t seed) : random_(seed ^ 0x5A4D5A4Du) {
  for (auto& byte : file_)
    byte = uint8_t(random_());
}

ApduResponse Sam::process(const Apdu& apdu) {
  if (apdu.cla != 0x00 && apdu.cla != 0x80) return status(0x6E, 0x00);
  const size_t offset = size_t(apdu.p1) << 8 | apdu.p2;
  switch (apdu.ins) {
    case 0xA4: {  // SELECT
      if (apdu.p1 != 0x04) return status(0x6A, 0x86);
      selected_ = std::equal(apdu.data.begin(), apdu.data.end(), kSamAid.begin(), kSamAid.end());
      return selected_ ? status(0x90, 0x00) : status(0x6A, 0x82);
    }
    case 0xB0: {  // READ BINARY
      if (!selected_) return status(0x69, 0x86);
      const size_t count = apdu.le.value_or(0);
      if (offset > kSamFileSize || count > kSamFileSize - offset) return status(0x6B, 0x00);
      ApduResponse response;
      response.data.assign(file_.begin() + long(offset), file_.begin() + long(offset + count));
      return response;
    }
    case 0xD6: {  // UPDATE BINARY
      if (!selected_) return status(0x69, 0x86);
      if (offset > kSamFileSize || apdu.data.size() > kSamFileSize - offset) {
        return status(0x6B, 0x00);
      }
      std::copy(apdu.data.begin(), apdu.data.end(), file_.begin() + long(offset));
      return status(0x90, 0x00);
    }
    case 0x84: {  // GET CHALLENGE
      ApduResponse response;
      response.data.resize(apdu.le.value_or(0));
      for (auto& byte : response.data)
        byte = uint8_t(random_());
      return response;
    }
    default:
      return status(0x6D, 0x00);
  }
}

}  // namespace uhf::sim
