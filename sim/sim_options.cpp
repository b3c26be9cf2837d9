#include "sim/sim_options.h"

#include <charconv>

namespace uhf::sim {
namespace {

inline constexpr uint8_t kMaxAntennas = 8;
// Enough for the benchmarks' large fields, small enough to build in an instant.
inline constexpr size_t kMaxTags = 10000;

bool number(std::string_view text, uint64_t max, uint64_t& out) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  out = value;
  return true;
}

}  // namespace

std::optional<SimOptions> parseSimOptions(std::string_view text, std::string* error) {
  SimOptions options;
  auto fail = [&](std::string_view item) -> std::optional<SimOptions> {
    if (error != nullptr) *error = "bad sim option \"" + std::string(item) + "\"";
    return std::nullopt;
  };
  while (!text.empty()) {
    const size_t cut = text.find_first_of(",;");
    const std::string_view item = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    uint64_t n = 0;
    if (eq == std::string_view::npos) {
      if (key == "paced") {
        options.paced = true;
      } else if (key == "instant") {
        options.paced = false;
      } else if (key == "fail") {
        options.failing = true;
      } else {
        return fail(item);
      }
    } else if (key == "tags" && number(value, kMaxTags, n)) {
      options.tags = size_t(n);
    } else if (key == "antennas" && number(value, kMaxAntennas, n) && n >= 1) {
      options.antennas = uint8_t(n);
    } else if (key == "seed" && number(value, UINT32_MAX, n)) {
      options.seed = uint32_t(n);
    } else if (key == "baud" && number(value, 1000000, n) && n >= 300) {
      options.baud = uint32_t(n);
    } else {
      return fail(item);
    }
  }
  return options;
}

}  // namespace uhf::sim
