// Tag memory commands: read, write, blockwrite, write-epc, erase, lock, kill. The tag is the
// one whose EPC --epc names, or the single tag in the field.
#include <algorithm>
#include <memory>
#include <string>

#include "cli.h"
#include "output.h"
#include "parse.h"

namespace uhf::cli {

namespace {

struct Options {
  std::string epc;
  std::string bank;
  std::string ptr = "0";
  std::string count;
  std::string password = "00000000";
  std::string data;
  std::string newEpc;
  std::string payload;
  std::string killPwd, accessPwd, epcMem, tidMem, userMem;
};

void checkPassword(std::string_view v) {
  (void)parsePassword(v, "--password");
}
void checkAction(std::string_view v) {
  (void)parseLockAction(v, "lock");
}

Target targetOf(Context& ctx, const Options& o) {
  return resolveTarget(ctx, o.epc);
}

Bank bankOf(const Options& o) {
  if (o.bank.empty()) throw UsageError("--bank is required (reserved, epc, tid or user)");
  return parseBank(o.bank);
}

uint16_t pointerOf(const Options& o) {
  return uint16_t(parseNumber(o.ptr, "--ptr", 0, 0x3FFF));
}

void report(Context& ctx, const char* what, const Tag& tag, const Json& extra = Json(),
            const std::string& text = "") {
  if (ctx.options.json) {
    Json json;
    json.add("ok", true).add("command", what);
    addTag(json, tag).merge(extra);
    ctx.out << json.str() << '\n';
    return;
  }
  if (!text.empty()) ctx.out << text << '\n';
  ctx.out << what << ": done on tag " << tag.epcHex() << '\n';
}

void read(Context& ctx, const Options& o) {
  Bank bank = bankOf(o);
  uint16_t ptr = pointerOf(o);
  uint8_t count = o.count.empty() ? 0 : uint8_t(parseNumber(o.count, "--count", 1, 255));
  Password pw = parsePassword(o.password, "--password");
  Target target = targetOf(ctx, o);
  ReadResult r = ctx.retrying([&] { return ctx.reader().read(target, bank, ptr, count, pw); });
  if (ctx.options.json) {
    Json json;
    addTag(json, r.tag)
        .add("bank", bankName(bank))
        .add("ptr", unsigned(ptr))
        .add("words", unsigned(r.data.size() / 2))
        .hex("data", r.data);
    ctx.out << json.str() << '\n';
  } else {
    ctx.out << toHex(r.data) << '\n';
  }
}

void write(Context& ctx, const Options& o, bool block) {
  Bank bank = bankOf(o);
  uint16_t ptr = pointerOf(o);
  if (o.data.empty()) throw UsageError("--data is required (hex, whole 16-bit words)");
  Bytes data = parseWords(o.data, "--data");
  if (data.size() > 510) throw UsageError("--data: at most 255 words");
  Password pw = parsePassword(o.password, "--password");
  Target target = targetOf(ctx, o);
  Tag tag = ctx.retrying(
      [&] {
        return block ? ctx.reader().blockWrite(target, bank, ptr, data, pw)
                     : ctx.reader().write(target, bank, ptr, data, pw);
      },
      Effect::ChangesTag);
  report(ctx, block ? "blockwrite" : "write", tag, Json().add("words", unsigned(data.size() / 2)));
}

void writeEpc(Context& ctx, const Options& o) {
  if (o.newEpc.empty()) throw UsageError("--new-epc is required (hex, whole 16-bit words)");
  Bytes epc = parseWords(o.newEpc, "--new-epc");
  if (epc.size() > 62) throw UsageError("--new-epc: an EPC has at most 31 words");
  Password pw = parsePassword(o.password, "--password");
  Target target = targetOf(ctx, o);
  Tag tag =
      ctx.retrying([&] { return ctx.reader().writeEpc(target, epc, pw); }, Effect::ChangesTag);
  report(ctx, "write-epc", tag);
}

void erase(Context& ctx, const Options& o) {
  Bank bank = bankOf(o);
  uint16_t ptr = pointerOf(o);
  if (o.count.empty()) throw UsageError("--count is required (1 to 255 words)");
  uint8_t count = uint8_t(parseNumber(o.count, "--count", 1, 255));
  Password pw = parsePassword(o.password, "--password");
  Target target = targetOf(ctx, o);
  Tag tag = ctx.retrying([&] { return ctx.reader().erase(target, bank, ptr, count, pw); },
                         Effect::ChangesTag);
  report(ctx, "erase", tag, Json().add("words", unsigned(count)));
}

void lock(Context& ctx, const Options& o) {
  LockPayload payload{};
  const bool fields = !(o.killPwd.empty() && o.accessPwd.empty() && o.epcMem.empty() &&
                        o.tidMem.empty() && o.userMem.empty());
  if (!o.payload.empty()) {
    if (fields) throw UsageError("--payload replaces the field options; give one or the other");
    Bytes raw = parseHex(o.payload, "--payload");
    if (raw.size() != 3 || raw[0] > 0x0F)
      throw UsageError("--payload: a lock payload is 20 bits (3 bytes, the first below 10)");
    payload = {raw[0], raw[1], raw[2]};
  } else {
    if (!fields)
      throw UsageError(
          "nothing to lock: give --kill-password, --access-password, --epc-memory, "
          "--tid-memory or --user-memory (or --payload)");
    auto action = [](const std::string& v, const char* what) {
      return v.empty() ? LockAction::Keep : parseLockAction(v, what);
    };
    payload =
        lockPayload(action(o.killPwd, "--kill-password"), action(o.accessPwd, "--access-password"),
                    action(o.epcMem, "--epc-memory"), action(o.tidMem, "--tid-memory"),
                    action(o.userMem, "--user-memory"));
  }
  Password pw = parsePassword(o.password, "--password");
  Target target = targetOf(ctx, o);
  Tag tag =
      ctx.retrying([&] { return ctx.reader().lock(target, payload, pw); }, Effect::ChangesTag);
  report(ctx, "lock", tag, Json().hex("payload", payload));
}

void kill(Context& ctx, const Options& o) {
  Password pw = parsePassword(o.password, "--password");
  if (pw == Password{})
    throw UsageError("--password: a tag is killed only with its non-zero kill password");
  Target target = targetOf(ctx, o);
  Tag tag = ctx.retrying([&] { return ctx.reader().kill(target, pw); }, Effect::ChangesTag);
  report(ctx, "kill", tag);
}

CLI::App* command(CLI::App& app, Context& ctx, const char* name, const char* help,
                  const std::shared_ptr<Options>& o) {
  CLI::App* cmd = app.add_subcommand(name, help);
  checkedBy(cmd->add_option("--epc", o->epc,
                            "The tag's EPC in hex (default: whichever tag answers first; keep "
                            "one in the field)"),
            [](std::string_view v) { (void)parseWords(v, "--epc"); })
      ->type_name("HEX");
  if (std::string(name) == "kill")
    checkedBy(cmd->add_option("--password", o->password,
                              "The tag's kill password, 8 hex digits (required)"),
              checkPassword)
        ->type_name("HEX");
  else
    checkedBy(cmd->add_option("--password", o->password, "Access password, 8 hex digits"),
              checkPassword)
        ->type_name("HEX")
        ->capture_default_str();
  (void)ctx;
  return cmd;
}

void addMemoryOptions(CLI::App* cmd, Options& o, bool count) {
  checkedBy(cmd->add_option("--bank", o.bank, "Memory bank: reserved, epc, tid or user (required)"),
            [](std::string_view v) { (void)parseBank(v); })
      ->type_name("BANK");
  checkedBy(cmd->add_option("--ptr", o.ptr, "Word pointer, 0 to 16383"),
            [](std::string_view v) { (void)parseNumber(v, "--ptr", 0, 0x3FFF); })
      ->type_name("N")
      ->capture_default_str();
  if (count)
    checkedBy(cmd->add_option("--count", o.count, "Word count, 1 to 255"), [](std::string_view v) {
      (void)parseNumber(v, "--count", 1, 255);
    })->type_name("N");
}

template <class F>
void onRun(CLI::App* cmd, Context& ctx, const std::shared_ptr<Options>& o, F f) {
  cmd->callback([&ctx, o, f] { ctx.action = [&ctx, o, f] { f(ctx, *o); }; });
}

}  // namespace

void addTagCommands(CLI::App& app, Context& ctx) {
  {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, "read",
                            "Read tag memory (--count omitted: to the end "
                            "of the bank)",
                            o);
    addMemoryOptions(cmd, *o, true);
    onRun(cmd, ctx, o, read);
  }
  for (bool block : {false, true}) {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, block ? "blockwrite" : "write",
                            block ? "Write up to 255 words with a block write"
                                  : "Write words with the word write (short requests)",
                            o);
    addMemoryOptions(cmd, *o, false);
    checkedBy(cmd->add_option("--data", o->data, "Data in hex, whole 16-bit words (4 digits each)"),
              [](std::string_view v) { (void)parseWords(v, "--data"); })
        ->type_name("HEX");
    onRun(cmd, ctx, o, [block](Context& c, const Options& opts) { write(c, opts, block); });
  }
  {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, "write-epc", "Give a tag a new EPC (and a PC to match)", o);
    checkedBy(cmd->add_option("--new-epc", o->newEpc, "The new EPC in hex, whole 16-bit words"),
              [](std::string_view v) { (void)parseWords(v, "--new-epc"); })
        ->type_name("HEX");
    onRun(cmd, ctx, o, writeEpc);
  }
  {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, "erase", "Erase tag memory", o);
    addMemoryOptions(cmd, *o, true);
    onRun(cmd, ctx, o, erase);
  }
  {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, "lock", "Lock or unlock passwords and memory banks", o);
    const char* actions = "keep, lock, unlock, permalock or permaunlock";
    checkedBy(
        cmd->add_option("--kill-password", o->killPwd, std::string("Kill password: ") + actions),
        checkAction)
        ->type_name("ACTION");
    checkedBy(cmd->add_option("--access-password", o->accessPwd,
                              std::string("Access password: ") + actions),
              checkAction)
        ->type_name("ACTION");
    checkedBy(cmd->add_option("--epc-memory", o->epcMem, std::string("EPC bank: ") + actions),
              checkAction)
        ->type_name("ACTION");
    checkedBy(cmd->add_option("--tid-memory", o->tidMem, std::string("TID bank: ") + actions),
              checkAction)
        ->type_name("ACTION");
    checkedBy(cmd->add_option("--user-memory", o->userMem, std::string("User bank: ") + actions),
              checkAction)
        ->type_name("ACTION");
    cmd->add_option("--payload", o->payload, "The 20-bit lock payload as 3 hex bytes instead")
        ->type_name("HEX");
    onRun(cmd, ctx, o, lock);
  }
  {
    auto o = std::make_shared<Options>();
    CLI::App* cmd = command(app, ctx, "kill", "Kill a tag for good", o);
    onRun(cmd, ctx, o, kill);
  }
}

}  // namespace uhf::cli
