// Reader configuration: power, freq, reg get|set|dump|save|reset, antenna get|set|check|choose.
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "output.h"
#include "parse.h"

namespace uhf::cli {

namespace {

constexpr uint8_t kMaxDbm = 33;

void printValue(Context& ctx, const char* key, const std::string& value) {
  if (ctx.options.json)
    ctx.out << Json().add(key, value).str() << '\n';
  else
    ctx.out << value << '\n';
}

void done(Context& ctx, const char* what) {
  if (ctx.options.json)
    ctx.out << Json().add("ok", true).add("command", what).str() << '\n';
  else
    ctx.out << what << ": done\n";
}

// `parent` alone runs `fallback`; a sub-command given after it takes precedence.
void defaultAction(CLI::App* parent, Context& ctx, std::function<void()> fallback) {
  parent->callback([&ctx, fallback] {
    if (!ctx.action) ctx.action = fallback;
  });
}

void setAction(CLI::App* cmd, Context& ctx, std::function<void()> f) {
  cmd->callback([&ctx, f] { ctx.action = f; });
}

}  // namespace

// The readers of this protocol take their power in whole dBm, up to about 33; a byte above
// that is a code of the reader's own and shows in hex alone.
std::string powerText(uint8_t value) {
  std::string text = byteHex(value);
  if (value <= kMaxDbm) text += " (" + std::to_string(value) + " dBm)";
  return text;
}

namespace {

void showPower(Context& ctx) {
  const uint8_t read = ctx.reader().power();
  if (ctx.options.json) {
    Json json;
    json.add("read_power", byteHex(read));
    json.raw("read_power_dbm", read <= kMaxDbm ? nlohmann::ordered_json(read) : nullptr);
    // The reader answers the power request with the read power only.
    json.raw("write_power", nullptr);
    ctx.out << json.str() << '\n';
    return;
  }
  ctx.out << "read power: " << powerText(read) << '\n'
          << "write power: not reported by the reader (`uhf power set` sets both)\n";
}

void addPower(CLI::App& app, Context& ctx) {
  CLI::App* power = app.add_subcommand("power", "Show the RF power setting, or set it");
  auto get = [&ctx] { showPower(ctx); };
  defaultAction(power, ctx, get);
  setAction(power->add_subcommand("get", "Show the read power (hex, and dBm)"), ctx, get);
  auto values = std::make_shared<std::vector<std::string>>();
  CLI::App* set = power->add_subcommand(
      "set", "Set the read and write power: one value sets both, two set read then write");
  values->resize(2);
  set->add_option("read", (*values)[0],
                  "Read power, 0 to 255, decimal or 0x hex (dBm on most readers)")
      ->type_name("BYTE")
      ->required();
  set->add_option("write", (*values)[1], "Write power, as READ (default: the same as READ)")
      ->type_name("BYTE");
  setAction(set, ctx, [&ctx, values] {
    // A write power of 0 would leave every write, lock and kill without the power it needs.
    const uint8_t read = parseByte((*values)[0], "read power");
    const uint8_t write = !(*values)[1].empty() ? parseByte((*values)[1], "write power") : read;
    ctx.reader().setPower(read, write);
    done(ctx, "power set");
  });
}

void addFrequency(CLI::App& app, Context& ctx) {
  CLI::App* freq = app.add_subcommand("freq", "Show the frequency setting, or set it");
  auto get = [&ctx] { printValue(ctx, "frequency", toHex(ctx.reader().frequency().bytes)); };
  defaultAction(freq, ctx, get);
  setAction(freq->add_subcommand("get", "Show the seven frequency setting bytes"), ctx, get);
  auto hex = std::make_shared<std::string>();
  CLI::App* set = freq->add_subcommand("set", "Set the seven frequency bytes, as get shows them");
  set->add_option("bytes", *hex, "Seven bytes in hex")->required();
  setAction(set, ctx, [&ctx, hex] {
    Bytes bytes = parseHex(*hex, "frequency");
    if (bytes.size() != 7) throw UsageError("frequency: the setting is exactly 7 bytes");
    Frequency f;
    std::copy(bytes.begin(), bytes.end(), f.bytes.begin());
    ctx.reader().setFrequency(f);
    done(ctx, "freq set");
  });
}

void hexDump(std::ostream& out, uint16_t base, ByteView data) {
  for (size_t i = 0; i < data.size(); i += 16) {
    char addr[24];
    std::snprintf(addr, sizeof addr, "%04zX:", base + i);
    out << addr << ' ' << spacedHex(data.subspan(i, std::min<size_t>(16, data.size() - i))) << '\n';
  }
}

void addRegisters(CLI::App& app, Context& ctx) {
  CLI::App* reg = app.add_subcommand("reg", "The reader's 512-byte parameter registers");
  reg->require_subcommand(1, 1);

  auto args = std::make_shared<std::vector<std::string>>(2);
  CLI::App* get = reg->add_subcommand("get", "Read registers: ADDRESS [LENGTH] (default 1)");
  get->add_option("address", (*args)[0], "The first register, 0 to 511, decimal or 0x hex")
      ->type_name("N")
      ->required();
  get->add_option("length", (*args)[1], "The byte count (default 1)")->type_name("N");
  setAction(get, ctx, [&ctx, args] {
    auto address = uint16_t(parseNumber((*args)[0], "address", 0, 511));
    auto length = !(*args)[1].empty()
                      ? uint16_t(parseNumber((*args)[1], "length", 1, 512 - address))
                      : uint16_t(1);
    Bytes data = ctx.reader().readRegisters(address, length);
    if (ctx.options.json)
      ctx.out << Json().add("address", unsigned(address)).hex("data", data).str() << '\n';
    else
      ctx.out << toHex(data) << '\n';
  });

  auto setArgs = std::make_shared<std::vector<std::string>>(2);
  CLI::App* set = reg->add_subcommand("set", "Write registers: ADDRESS HEXDATA");
  set->add_option("address", (*setArgs)[0], "The first register, 0 to 511, decimal or 0x hex")
      ->type_name("N")
      ->required();
  set->add_option("data", (*setArgs)[1], "The bytes to write there, in hex")
      ->type_name("HEX")
      ->required();
  setAction(set, ctx, [&ctx, setArgs] {
    auto address = uint16_t(parseNumber((*setArgs)[0], "address", 0, 511));
    Bytes data = parseHex((*setArgs)[1], "data");
    if (address + data.size() > 512)
      throw UsageError("data: runs past the end of the 512-byte register space");
    ctx.reader().writeRegisters(address, data);
    done(ctx, "reg set");
  });

  setAction(reg->add_subcommand("dump", "Show all 512 register bytes"), ctx, [&ctx] {
    Bytes data = ctx.reader().readRegisters(0, 0);
    if (ctx.options.json)
      ctx.out << Json().add("address", 0).hex("data", data).str() << '\n';
    else
      hexDump(ctx.out, 0, data);
  });
  setAction(reg->add_subcommand("save", "Make the current values persist in the reader"), ctx,
            [&ctx] {
              ctx.reader().saveRegisters();
              done(ctx, "reg save");
            });
  setAction(reg->add_subcommand("reset", "Restore the reader's default values"), ctx, [&ctx] {
    ctx.reader().resetRegisters();
    done(ctx, "reg reset");
  });
}

void addAntenna(CLI::App& app, Context& ctx) {
  CLI::App* antenna = app.add_subcommand("antenna", "The reader's antennas");
  antenna->require_subcommand(1, 1);
  setAction(antenna->add_subcommand("get", "Show the multi-antenna setting (register 0x0124)"), ctx,
            [&ctx] { printValue(ctx, "setting", byteHex(ctx.reader().multiAntenna())); });
  auto value = std::make_shared<std::string>();
  CLI::App* set = antenna->add_subcommand("set", "Write the multi-antenna setting byte");
  set->add_option("setting", *value, "0 to 255 (the reader's encoding)")->required();
  setAction(set, ctx, [&ctx, value] {
    ctx.reader().setMultiAntenna(parseByte(*value, "setting"));
    done(ctx, "antenna set");
  });
  setAction(antenna->add_subcommand("check", "Run the reader's antenna check"), ctx,
            [&ctx] { printValue(ctx, "result", byteHex(ctx.reader().checkAntenna())); });
  auto which = std::make_shared<std::string>();
  CLI::App* choose = antenna->add_subcommand("choose", "Select an antenna");
  choose->add_option("antenna", *which, "0 to 255 (the reader's numbering)")->required();
  setAction(choose, ctx, [&ctx, which] {
    ctx.reader().chooseAntenna(parseByte(*which, "antenna"));
    done(ctx, "antenna choose");
  });
}

}  // namespace

void addConfigCommands(CLI::App& app, Context& ctx) {
  addPower(app, ctx);
  addFrequency(app, ctx);
  addRegisters(app, ctx);
  addAntenna(app, ctx);
}

}  // namespace uhf::cli
