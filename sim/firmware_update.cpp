#include "sim/firmware_update.h"

#include <algorithm>

namespace uhf::sim {

using namespace update_status;

uint8_t FirmwareUpdate::init(std::array<uint8_t, 4>& challenge) {
  const uint32_t value = random_();
  for (size_t i = 0; i < 4; ++i)
    challenge_[i] = uint8_t(value >> (8 * i));
  challenge = challenge_;
  image_.clear();
  step_ = Step::Challenged;
  return kOk;
}

uint8_t FirmwareUpdate::rn32(std::span<const uint8_t, 4> value) {
  if (step_ != Step::Challenged) return kOutOfOrder;
  if (!std::equal(value.begin(), value.end(), challenge_.begin())) {
    step_ = Step::Idle;  // a failed check costs the challenge
    return kCheckFailed;
  }
  step_ = Step::Authorised;
  return kOk;
}

uint8_t FirmwareUpdate::size(std::span<const uint8_t, 4> value) {
  if (step_ != Step::Authorised) return kOutOfOrder;
  const uint32_t size =
      uint32_t(value[0]) << 24 | uint32_t(value[1]) << 16 | uint32_t(value[2]) << 8 | value[3];
  if (size == 0 || size > kMaxFirmwareSize) return kRefused;
  expected_ = size;
  nextBlock_ = 0;
  image_.clear();
  step_ = Step::Receiving;
  return kOk;
}

uint8_t FirmwareUpdate::data(uint8_t header1, uint8_t header2, std::span<const uint8_t> block) {
  if (step_ != Step::Receiving) return kOutOfOrder;
  if (uint16_t(header1 << 8 | header2) != nextBlock_) return kBadSequence;
  if (block.size() > expected_ - image_.size()) return kRefused;
  image_.insert(image_.end(), block.begin(), block.end());
  ++nextBlock_;
  return kOk;
}

uint8_t FirmwareUpdate::commit() {
  if (step_ != Step::Receiving) return kOutOfOrder;
  step_ = Step::Idle;
  if (image_.size() != expected_) return kCheckFailed;
  installed_ = std::move(image_);
  image_.clear();
  ++commits_;
  return kOk;
}

}  // namespace uhf::sim
