#include "sim/register_space.h"

#include <algorithm>

namespace uhf::sim {

RegisterSpace::Space RegisterSpace::defaults() {
  Space space{};
  // A recognisable factory image: a header, then a pattern, with the settings the reader
  // itself looks at in their default state.
  const uint8_t header[] = {'U', 'H', 'F', 'S', 'I', 'M', 0x01, 0x00};
  std::copy(std::begin(header), std::end(header), space.begin());
  for (size_t i = 0x10; i < kRegisterSpaceSize; ++i)
    space[i] = uint8_t(i * 7 + 3);
  space[kMultiAntennaRegister] = 0x00;
  return space;
}

std::span<const uint8_t> RegisterSpace::read(size_t address, size_t length) const {
  if (address > kRegisterSpaceSize || length > kRegisterSpaceSize - address) return {};
  return std::span<const uint8_t>(working_).subspan(address, length);
}

namespace {

bool writeInto(RegisterSpace::Space& space, size_t address, std::span<const uint8_t> data) {
  if (address > kRegisterSpaceSize || data.size() > kRegisterSpaceSize - address) return false;
  std::copy(data.begin(), data.end(), space.begin() + long(address));
  return true;
}

}  // namespace

bool RegisterSpace::write(size_t address, std::span<const uint8_t> data) {
  return writeInto(working_, address, data);
}

bool RegisterSpace::writeSaved(size_t address, std::span<const uint8_t> data) {
  return writeInto(saved_, address, data);
}

}  // namespace uhf::sim
