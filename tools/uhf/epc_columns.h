// What the EPC and TID decoders add to other commands' output (inventory --decode, --tid).
#pragma once

#include <optional>
#include <string>

#include "uhflink.hpp"

namespace uhf::cli {

// The tag's pure identity URI, or "-" for an EPC no scheme accepts.
std::string pureIdentityOf(const Tag& tag);

struct Chip {
  std::string tid;  // hex
  std::string maker;
  std::string model;
};
// Reads the tag's TID (six words, or two when it has no more) and names its chip; nullopt
// when the tag would not give its TID.
std::optional<Chip> readChip(Reader& reader, const Target& target);

}  // namespace uhf::cli
