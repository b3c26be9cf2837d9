// list: the attached readers. info: what the reader tells about itself.
#include <functional>
#include <string>

#include "cli.h"
#include "output.h"

namespace uhf::cli {

namespace {

void list(Context& ctx) {
  std::vector<std::string> readers = Reader::list();
  if (ctx.options.json) {
    std::string array = "[";
    for (const std::string& s : readers)
      array += (array.size() > 1 ? "," : "") + Json::quote(s);
    ctx.out << Json().raw("readers", array + "]").str() << '\n';
    return;
  }
  if (readers.empty())
    ctx.out << "no reader attached (the virtual reader is always there: -d sim)\n";
  for (const std::string& s : readers)
    ctx.out << s << '\n';
}

// Every item is asked for on its own: one the reader refuses does not hide the others, but
// makes the exit code 1.
void info(Context& ctx) {
  Reader& reader = ctx.reader();
  Json json;
  std::string text;
  auto item = [&](const char* key, const char* label, const std::function<std::string()>& get) {
    try {
      std::string value = get();
      json.add(key, value);
      text += std::string(label) + ": " + value + "\n";
    } catch (const Error& e) {
      json.raw(key, "null");
      text += std::string(label) + ": unavailable (" + e.what() + ")\n";
      ctx.exitCode = 1;
    }
  };
  item("version", "version", [&] {
    Version v = reader.version();
    return toHex(v.head) + " " + toHex(v.tail);
  });
  item("uid", "UID", [&] { return toHex(reader.uid()); });
  item("pa_status", "PA status", [&] { return byteHex(reader.paStatus()); });
  item("power", "power", [&] { return byteHex(reader.power()); });
  item("frequency", "frequency", [&] { return toHex(reader.frequency().bytes); });
  item("antenna_setting", "antenna setting", [&] { return byteHex(reader.multiAntenna()); });
  item("antenna_check", "antenna check", [&] { return byteHex(reader.checkAntenna()); });
  if (ctx.options.json)
    ctx.out << json.str() << '\n';
  else
    ctx.out << text;
}

}  // namespace

void addDeviceCommands(CLI::App& app, Context& ctx) {
  app.add_subcommand("list", "List the attached readers by their serial strings")->callback([&ctx] {
    ctx.action = [&ctx] { list(ctx); };
  });
  app.add_subcommand("info", "Version, UID, PA status, power, frequency and antennas")
      ->callback([&ctx] { ctx.action = [&ctx] { info(ctx); }; });
}

}  // namespace uhf::cli
