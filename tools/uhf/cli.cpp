#include "cli.h"

#include <algorithm>
#include <vector>

#include "parse.h"
#include "trace.h"

namespace uhf::cli {

Context::Context(std::ostream& o, std::ostream& e, bool t) : out(o), err(e), terminal(t) {}
Context::~Context() = default;

Baud Context::baud() const {
  switch (options.baud) {
    case 9600:
      return Baud::b9600;
    case 19200:
      return Baud::b19200;
    case 57600:
      return Baud::b57600;
    default:
      return Baud::b115200;
  }
}

std::string Context::locator() {
  if (!options.device.empty()) return options.device;
  std::vector<std::string> attached = Reader::list();
  if (attached.empty())
    throw Error("open", "no reader attached; name one with -d (for example -d sim)");
  if (attached.size() > 1) {
    std::string names;
    for (const std::string& s : attached)
      names += (names.empty() ? "" : ", ") + s;
    throw UsageError("several readers attached (" + names + "); choose one with -d");
  }
  return attached.front();
}

void Context::traceHandle(DeviceHandle handle) {
  if (!options.trace) return;
  if (!trace_) trace_ = std::make_unique<Trace>(err);
  UhfSetTransportListener(
      handle,
      [](void* context, int direction, const unsigned char* bytes, int count) {
        static_cast<Trace*>(context)->bytes(Direction(direction),
                                            ByteView(bytes, size_t(count > 0 ? count : 0)));
      },
      trace_.get());
}

namespace {

// What a user can check when a locator opened nothing; the library does not say why.
std::string openHint(const std::string& locator) {
  if (locator == "sim" || locator.starts_with("sim:"))
    return "; the virtual reader takes tags=N (0 to 10000), antennas=N (1 to 8), seed=N, paced, "
           "instant, fail and baud=N, separated by commas";
  if (locator.starts_with("/") || locator.starts_with("./") || locator.starts_with("serial:"))
    return "; check that the path is a serial port or pseudo-terminal you may read and write, "
           "and that no other program holds it";
  return "; `uhf list` shows the readers that can be opened now (a CP2110 reader needs the udev "
         "rule to be opened without root, see docs/cp2110.md)";
}

}  // namespace

Reader& Context::reader() {
  if (reader_) return *reader_;
  const std::string name = locator();
  try {
    reader_.emplace(name, baud());
  } catch (const OpenError& e) {
    throw std::runtime_error(e.what() + openHint(name));
  }
  reader_->setCrc(options.crc);
  if (options.trace) {
    trace_ = std::make_unique<Trace>(err);
    Trace* trace = trace_.get();
    reader_->setTransportListener([trace](Direction d, ByteView b) { trace->bytes(d, b); });
  }
  return *reader_;
}

// A tag named by EPC is looked up in a short inventory, so that the request carries its PC
// exactly as the tag backscatters it (flag bits included); when it does not answer there, a
// PC for the EPC's length is assumed and the reader decides.
Target resolveTarget(Context& ctx, const std::string& epcHex) {
  if (epcHex.empty()) return Target::single();
  Bytes epc = parseWords(epcHex, "--epc");
  if (epc.size() > 62) throw UsageError("--epc: an EPC has at most 31 words");
  Reader& reader = ctx.reader();
  // The plain form first; a reader whose antenna setting is on answers in the other.
  for (bool multiAntenna : {false, true}) {
    try {
      int reads = 0;
      std::optional<Tag> found;
      InventoryOptions options;
      options.multiAntenna = multiAntenna;
      reader.inventory(
          [&](const TagRead& read) {
            if (std::ranges::equal(read.tag.epc(), epc)) found = read.tag;
            return !found && ++reads < 256;
          },
          options);
      if (found) return *found;
      break;
    } catch (const LinkError& e) {
      if (e.cause() != LinkCause::Crc && e.cause() != LinkCause::Framing &&
          e.cause() != LinkCause::ReplyTooShort)
        break;
    } catch (const Error&) {
      break;  // the reader cannot inventory now; address the tag by its EPC alone
    }
  }
  return Tag::fromEpc(epc);
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal) {
  CLI::App app{"Talk to a UHF RFID reader of EPC Gen2 tags.", "uhf"};
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.set_version_flag(
      "--version",
      std::string("uhf ") + UHFLINK_VERSION_STRING + " (libuhflink " + UhfGetLibraryVersion() + ")",
      "Print the version of uhf and of the library and exit");
  Context ctx(out, err, terminal);
  GlobalOptions& o = ctx.options;
  app.add_option("-d,--device", o.device,
                 "Reader locator: sim, sim:<options>, /dev/ttyUSB0, serial:<path>, "
                 "cp2110:<serial> or a CP2110 serial string (default: the only attached reader)");
  app.add_option("-b,--baud", o.baud, "UART rate")
      ->check(CLI::IsMember({9600, 19200, 57600, 115200}))
      ->capture_default_str();
  app.add_flag("--crc", o.crc, "Send every request in CRC mode");
  app.add_flag("--json", o.json, "Print results as JSON, one object per line");
  app.add_flag("--trace", o.trace,
               "Print every frame sent and received, decoded, on stderr (passwords hidden)");
  app.add_option("--timeout", o.timeoutMs,
                 "Keep retrying a command that found no tag or got no reply for this many ms")
      ->type_name("MS")
      ->check(CLI::Range(0, 3600000));
  app.require_subcommand(1, 1);
  app.fallthrough();

  addDeviceCommands(app, ctx);
  addInventoryCommands(app, ctx);
  addTagCommands(app, ctx);
  addConfigCommands(app, ctx);
  addFilterCommands(app, ctx);
  addSamCommands(app, ctx);
  addUpdateCommand(app, ctx);
  addModeCommands(app, ctx);
  addSimCommand(app, ctx);
  addEpcCommands(app, ctx);
  addEncodeCommand(app, ctx);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e, out, err);
    // CLI11 reports a mistyped command as a missing one; name the word it did not know.
    const std::vector<std::string> unknown = app.remaining();
    if (dynamic_cast<const CLI::RequiredError*>(&e) && !unknown.empty() &&
        !unknown.front().starts_with("-")) {
      err << "uhf: '" << unknown.front() << "' is not a command (see uhf --help)\n";
      return 2;
    }
    err << "uhf: " << e.what() << " (see uhf --help)\n";
    return 2;
  }

  if (!ctx.action) return 2;
  try {
    ctx.action();
    out.flush();
    return ctx.exitCode;
  } catch (const UsageError& e) {
    err << "uhf: " << e.what() << '\n';
    return 2;
  } catch (const ArgumentError& e) {
    err << "uhf: " << e.what() << '\n';
    return 2;
  } catch (const Error& e) {
    err << "uhf: " << e.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    err << "uhf: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace uhf::cli
