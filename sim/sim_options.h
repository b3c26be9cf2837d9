// How a virtual reader is set up: what the text after "sim:" in a locator says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/tag_field.h"

namespace uhf::sim {

struct SimOptions {
  size_t tags = kDefaultTagCount;  // tags in the default field, spread over the antennas
  uint8_t antennas = 1;            // antenna ports, 1 .. 8
  uint32_t seed = 1;               // the field, the UID and the SAM's numbers follow from it
  bool paced = false;              // replies at wire speed (10 bits a byte) instead of at once
  bool failing = false;            // a device that fails every bridge operation
  uint32_t baud = 115200;          // until the host configures the UART
};

// Parses "tags=3,antennas=2,seed=7,paced" (items separated by ',' or ';'; "instant" and
// "fail" are the other words). Empty text gives the defaults; any unknown item, a bad number
// or a value out of range gives nullopt and `error` says which.
std::optional<SimOptions> parseSimOptions(std::string_view text, std::string* error = nullptr);

}  // namespace uhf::sim
