#include "sim/sim_options.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "sim/register_space.h"

namespace uhf::sim {
namespace {

inline constexpr uint8_t kMaxAntennas = 8;
// Enough for the benchmarks' large fields, small enough to build in an instant.
inline constexpr size_t kMaxTags = 10000;
inline constexpr uint64_t kMaxPowerDbm = 33;

bool number(std::string_view text, uint64_t min, uint64_t max, uint64_t& out, int base = 10) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    return false;
  }
  out = value;
  return true;
}

bool hexBytes(std::string_view text, std::vector<uint8_t>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t byte = 0;
    if (!number(text.substr(i, 2), 0, 0xFF, byte, 16)) return false;
    out.push_back(uint8_t(byte));
  }
  return true;
}

// "ADDR:BYTES", both hexadecimal, the bytes within the 512-byte space.
bool registerPreset(std::string_view value, SimOptions& options) {
  const size_t colon = value.find(':');
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
  if (colon == std::string_view::npos ||
      !number(value.substr(0, colon), 0, kRegisterSpaceSize - 1, address, 16) ||
      !hexBytes(value.substr(colon + 1), bytes) || bytes.size() > kRegisterSpaceSize - address) {
    return false;
  }
  options.registers.emplace_back(uint16_t(address), std::move(bytes));
  return true;
}

// "tag-error:CODE" (every operation, reads too) or "write-error:CODE" (what changes a tag).
bool faultPreset(std::string_view value, SimOptions& options) {
  const size_t colon = value.find(':');
  const std::string_view kind = value.substr(0, colon);
  uint64_t code = 0;
  if (colon == std::string_view::npos || !number(value.substr(colon + 1), 0, 0xFF, code, 16)) {
    return false;
  }
  if (kind != "tag-error" && kind != "write-error") return false;
  options.tagError = Gen2Tag::InjectedError{uint8_t(code), kind == "tag-error"};
  return true;
}

template <class T>
struct Plain {
  using type = T;
};
template <class T>
struct Plain<std::optional<T>> {
  using type = T;
};

// Sets the numeric field `Field` from a value between Min and Max.
template <auto Field, uint64_t Min, uint64_t Max>
bool setNumber(std::string_view value, SimOptions& options) {
  uint64_t n = 0;
  if (!number(value, Min, Max, n)) return false;
  using Value = typename Plain<std::remove_cvref_t<decltype(options.*Field)>>::type;
  options.*Field = Value(n);
  return true;
}

struct Option {
  std::string_view name;  // before '='; a word alone when `form` is empty
  std::string_view form;  // what follows '='
  std::string_view byDefault;
  std::string_view meaning;
  bool (*apply)(std::string_view value, SimOptions& options);
};

const Option kOptions[] = {
    {"tags", "N", "5", "tags in the default field, 0 to 10000, spread over the antennas in turn",
     setNumber<&SimOptions::tags, 0, kMaxTags>},
    {"antennas", "N", "1", "antenna ports, 1 to 8",
     setNumber<&SimOptions::antennas, 1, kMaxAntennas>},
    {"seed", "N", "1", "the field, the reader UID, the SAM's file and challenges follow from it",
     setNumber<&SimOptions::seed, 0, UINT32_MAX>},
    {"instant", "", "yes", "replies at once, on a virtual clock",
     [](std::string_view, SimOptions& o) { return !(o.paced = false); }},
    {"paced", "", "no", "replies at wire speed for the host's baud rate",
     [](std::string_view, SimOptions& o) { return (o.paced = true); }},
    {"fail", "", "no", "a device that fails every bridge operation",
     [](std::string_view, SimOptions& o) { return (o.failing = true); }},
    {"baud", "N", "115200", "pacing rate until the host configures the UART, 300 to 1000000",
     setNumber<&SimOptions::baud, 300, 1000000>},
    {"antenna", "BITS", "0",
     "the multi-antenna setting (register 0x0124), 0 to 255: bit a-1 enables antenna a, so "
     "antenna=3 inventories antennas 1 and 2 in the multi-antenna form",
     setNumber<&SimOptions::multiAntenna, 0, 0xFF>},
    {"choose", "N", "1", "the chosen antenna, 1 to the number of antennas",
     setNumber<&SimOptions::chosenAntenna, 1, kMaxAntennas>},
    {"power", "DBM", "26", "read and write power, 0 to 33",
     [](std::string_view v, SimOptions& o) {
       uint64_t n = 0;
       if (!number(v, 0, kMaxPowerDbm, n)) return false;
       o.readPower = o.writePower = uint8_t(n);
       return true;
     }},
    {"read-power", "DBM", "26", "read power alone, 0 to 33",
     setNumber<&SimOptions::readPower, 0, kMaxPowerDbm>},
    {"write-power", "DBM", "26",
     "write power alone, 0 to 33; below 10 every write, erase, lock and kill gets tag error 0B",
     setNumber<&SimOptions::writePower, 0, kMaxPowerDbm>},
    {"reg", "ADDR:BYTES", "-",
     "register bytes from ADDR on, both hexadecimal (reg=0124:03); may be given more than once",
     registerPreset},
    {"fault", "tag-error:CODE", "-",
     "every tag operation, reads too, fails with Gen2 error CODE (hexadecimal, e.g. 0F or 0B); "
     "fault=write-error:CODE spares reads",
     faultPreset},
    {"state", "FILE", "-",
     "keep the reader (tags, registers, filters, SRs) in FILE: loaded at open (a missing file "
     "starts from the seed), written back at close",
     [](std::string_view v, SimOptions& o) { return !v.empty() && (o.statePath = v, true); }},
};

const Option* optionNamed(std::string_view name) {
  for (const Option& row : kOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string formOf(const Option& row) {
  return row.form.empty() ? std::string(row.name)
                          : std::string(row.name) + "=" + std::string(row.form);
}
}  // namespace

std::optional<SimOptions> parseSimOptions(std::string_view text, std::string* error) {
  SimOptions options;
  // A known option is explained; an unknown one gets the list of those there are.
  auto fail = [&](std::string_view item, const Option* known) -> std::optional<SimOptions> {
    if (error == nullptr) return std::nullopt;
    if (known != nullptr) {
      *error = "bad sim option \"" + std::string(item) + "\" (" + formOf(*known) + ": " +
               std::string(known->meaning) + ")";
    } else {
      *error = "unknown sim option \"" + std::string(item) + "\"; the options are";
      for (const Option& row : kOptions)
        *error += (&row == kOptions ? " " : ", ") + formOf(row);
      *error += " (`uhf sim --options` says what each does)";
    }
    return std::nullopt;
  };
  while (!text.empty()) {
    const size_t cut = text.find_first_of(",;");
    const std::string_view item = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const bool word = eq == std::string_view::npos;
    const Option* option = optionNamed(key);
    if (option == nullptr) return fail(item, nullptr);
    if (option->form.empty() != word || !option->apply(word ? "" : item.substr(eq + 1), options)) {
      return fail(item, option);
    }
  }
  if (options.chosenAntenna && *options.chosenAntenna > options.antennas) {
    return fail("choose=" + std::to_string(*options.chosenAntenna), optionNamed("choose"));
  }
  return options;
}

std::string simOptionsHelp() {
  std::string text;
  for (const Option& row : kOptions) {
    std::string head(row.name);
    // Appended piece by piece: g++ 12 at -O3 takes "=" + string for an overlapping copy.
    if (!row.form.empty()) {
      head += '=';
      head += row.form;
    }
    char line[96];
    std::snprintf(line, sizeof line, "  %-20s %-7s ", head.c_str(),
                  std::string(row.byDefault).c_str());
    text += line;
    text += row.meaning;
    text += '\n';
  }
  return text;
}

}  // namespace uhf::sim
