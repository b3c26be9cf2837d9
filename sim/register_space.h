// The reader's 512-byte parameter register space: the working copy the commands read and
// write, the saved copy the reader starts from, and the factory defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace uhf::sim {

inline constexpr size_t kRegisterSpaceSize = 512;
// The multi-antenna setting: bit a-1 enables antenna a; 0 keeps the plain reply form.
inline constexpr size_t kMultiAntennaRegister = 0x0124;

class RegisterSpace {
 public:
  using Space = std::array<uint8_t, kRegisterSpaceSize>;

  RegisterSpace() : working_(defaults()), saved_(defaults()) {}

  // The bytes [address, address + length), or an empty span when the range leaves the space.
  std::span<const uint8_t> read(size_t address, size_t length) const;
  // False (nothing written) when the range leaves the space.
  bool write(size_t address, std::span<const uint8_t> data);
  // The same for the saved copy, as a write followed by a save would leave it.
  bool writeSaved(size_t address, std::span<const uint8_t> data);
  // Both copies at once, as a state file holds them.
  void restore(const Space& working, const Space& saved) {
    working_ = working;
    saved_ = saved;
  }
  void resetToDefaults() { working_ = defaults(); }
  void save() { saved_ = working_; }
  // What a restart does: the working copy comes back from the saved one.
  void reload() { working_ = saved_; }

  uint8_t at(size_t address) const { return working_[address % kRegisterSpaceSize]; }
  const Space& working() const { return working_; }
  const Space& saved() const { return saved_; }
  static Space defaults();

 private:
  Space working_;
  Space saved_;
};

}  // namespace uhf::sim
