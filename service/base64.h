// Base64 (RFC 4648, standard alphabet, padding optional) for firmware images in JSON bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace uhfd {

// Nullopt for any character outside the alphabet (whitespace excepted) or a bad length.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace uhfd
