// How a virtual reader is set up: what the text after "sim:" in a locator says. Every option
// is a row of one table (sim_options.cpp), which also gives the listing `uhf sim --options`
// and `uhf-sim --help` print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/gen2_tag.h"
#include "sim/tag_field.h"

namespace uhf::sim {

struct SimOptions {
  size_t tags = kDefaultTagCount;  // tags in the default field, spread over the antennas
  uint8_t antennas = 1;            // antenna ports, 1 .. 8
  uint32_t seed = 1;               // the field, the UID and the SAM's numbers follow from it
  bool paced = false;              // replies at wire speed (10 bits a byte) instead of at once
  bool failing = false;            // a device that fails every bridge operation
  uint32_t baud = 115200;          // until the host configures the UART

  // Presets of the reader's state, applied over a loaded state file. Registers go into both
  // the working and the saved copy, as if written and saved.
  std::optional<uint8_t> multiAntenna;           // register 0x0124: bit a-1 enables antenna a
  std::optional<uint8_t> chosenAntenna;          // as UhfChooseANT would choose it
  std::optional<uint8_t> readPower, writePower;  // dBm
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> registers;  // address, bytes
  // Every tag fails with this Gen2 error code (reads too, or only what changes a tag).
  std::optional<Gen2Tag::InjectedError> tagError;
  // Where the reader's state is kept between runs (empty: nowhere).
  std::string statePath;
};

// Parses "tags=3,antennas=2,seed=7,paced" (items separated by ',' or ';'). Empty text gives
// the defaults; any unknown item, a bad number or a value out of range gives nullopt and
// `error` says which.
std::optional<SimOptions> parseSimOptions(std::string_view text, std::string* error = nullptr);

// One line per option: its form, its default, what it does.
std::string simOptionsHelp();

}  // namespace uhf::sim
