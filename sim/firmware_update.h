// The reader's side of a firmware update: init hands out a 32-bit challenge, the host must
// send it back as RN32, then the image size (4 bytes, most significant first), the blocks
// (header bytes = block number, most significant first, counting from 0) and the commit,
// which succeeds only when exactly `size` bytes arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace uhf::sim {

// The reader's status bytes for the update steps.
namespace update_status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kRefused = 0x80;      // malformed step: bad size, block too large
inline constexpr uint8_t kOutOfOrder = 0x88;   // a step the update is not ready for
inline constexpr uint8_t kCheckFailed = 0x8A;  // RN32 differs, or the byte count at commit
inline constexpr uint8_t kBadSequence = 0x8C;  // a block number other than the next one
}  // namespace update_status

inline constexpr uint32_t kMaxFirmwareSize = 1u << 20;

class FirmwareUpdate {
 public:
  explicit FirmwareUpdate(uint32_t seed) : random_(seed ^ 0x46574655u) {}

  // Each returns the reader's status byte.
  uint8_t init(std::array<uint8_t, 4>& challenge);
  uint8_t rn32(std::span<const uint8_t, 4> value);
  uint8_t size(std::span<const uint8_t, 4> value);
  uint8_t data(uint8_t header1, uint8_t header2, std::span<const uint8_t> block);
  uint8_t commit();

  // The last image that was committed, and how many commits succeeded.
  const std::vector<uint8_t>& installed() const { return installed_; }
  size_t commits() const { return commits_; }

 private:
  enum class Step { Idle, Challenged, Authorised, Receiving };

  std::mt19937 random_;
  Step step_ = Step::Idle;
  std::array<uint8_t, 4> challenge_{};
  uint32_t expected_ = 0;
  uint16_t nextBlock_ = 0;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> installed_;
  size_t commits_ = 0;
};

}  // namespace uhf::sim
