// The reader's secure access module: a small ISO/IEC 7816-4 card with one application and
// one 256-byte binary file.
//
//   SELECT (A4, P1 04)          by AID; the application's AID selects it (90 00), others 6A 82
//   READ BINARY (B0)            Le bytes from offset P1 P2 of the file; needs the application
//   UPDATE BINARY (D6)          Lc bytes at offset P1 P2; needs the application
//   GET CHALLENGE (84)          Le random bytes
//   any other INS               6D 00; a class other than 00 or 80: 6E 00
//   past the end of the file    6B 00; file access before SELECT: 69 86
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace uhf::sim {

// A command APDU split into its parts (short form).
struct Apdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::span<const uint8_t> data;
  std::optional<uint8_t> le;  // a plain count, 0 .. 255
};

// The four cases by length, tested in the host's order: 4 bytes, 5 bytes, then Lc + 5 and
// Lc + 6. Nullopt for a length that fits none of them.
std::optional<Apdu> parseApdu(std::span<const uint8_t> bytes);

struct ApduResponse {
  std::vector<uint8_t> data;
  uint8_t sw1 = 0x90, sw2 = 0x00;
  // 90 00 and 61 xx are the SAM's successes.
  bool ok() const { return sw1 == 0x90 || sw1 == 0x61; }
};

inline constexpr std::array<uint8_t, 7> kSamAid = {0xF0, 'U', 'H', 'F', 'S', 'A', 'M'};
inline constexpr size_t kSamFileSize = 256;

class Sam {
 public:
  explicit Sam(uint32_t seed);
  ApduResponse process(const Apdu& apdu);

  const std::array<uint8_t, kSamFileSize>& file() const { return file_; }

 private:
  std::mt19937 random_;
  std::array<uint8_t, kSamFileSize> file_{};
  bool selected_ = false;
};

}  // namespace uhf::sim
