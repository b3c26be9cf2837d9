// sam apdu HEX; sr store|get|write-tag: the reader's SAM and its SR stores (SR A and SR B).
#include <memory>
#include <string>

#include "cli.h"
#include "output.h"
#include "parse.h"

namespace uhf::cli {

namespace {

uint8_t srOf(const std::string& name) {
  if (name == "a" || name == "A") return 0;
  if (name == "b" || name == "B") return 1;
  throw UsageError("SR: '" + name + "' is not a or b");
}

Bytes apduOf(const std::string& hex) {
  Bytes apdu = parseHex(hex, "APDU");
  if (apdu.size() < 4) throw UsageError("APDU: at least CLA INS P1 P2 (4 bytes)");
  if (apdu.size() > 123) throw UsageError("APDU: at most 123 bytes fit one request");
  // The four cases of a short APDU: nothing after P1 P2, an Le, or Lc data [Le].
  if (apdu.size() > 5 && apdu.size() != size_t(apdu[4]) + 5 && apdu.size() != size_t(apdu[4]) + 6)
    throw UsageError("APDU: its length does not match its Lc byte");
  return apdu;
}

std::string sw(uint8_t sw1, uint8_t sw2) {
  return byteHex(sw1) + byteHex(sw2);
}

struct WriteOptions {
  std::string sr;
  std::string epc;
  std::string bank;
  std::string ptr = "0";
  std::string count;
  std::string offset = "0";
  std::string param3 = "0";
  std::string password = "00000000";
};

}  // namespace

void addSamCommands(CLI::App& app, Context& ctx) {
  CLI::App* sam = app.add_subcommand("sam", "The reader's SAM");
  sam->require_subcommand(1, 1);
  auto apdu = std::make_shared<std::string>();
  CLI::App* send = sam->add_subcommand("apdu", "Send one command APDU; show data and SW1 SW2");
  send->add_option("apdu", *apdu, "CLA INS P1 P2 [Lc data] [Le], in hex")->required();
  send->callback([&ctx, apdu] {
    ctx.action = [&ctx, apdu] {
      Bytes bytes = apduOf(*apdu);
      SamResponse r = ctx.reader().sam(bytes);
      if (ctx.options.json) {
        ctx.out << Json().hex("data", r.data).add("sw", sw(r.sw1, r.sw2)).str() << '\n';
      } else {
        if (!r.data.empty()) ctx.out << toHex(r.data) << '\n';
        ctx.out << "SW " << sw(r.sw1, r.sw2) << '\n';
      }
      if (r.sw1 != 0x90 && r.sw1 != 0x61) {
        ctx.err << "uhf: SAM answered SW " << sw(r.sw1, r.sw2) << '\n';
        ctx.exitCode = 1;
      }
    };
  });

  CLI::App* sr = app.add_subcommand("sr", "The reader's SR stores (a, b)");
  sr->require_subcommand(1, 1);

  auto storeArgs = std::make_shared<std::vector<std::string>>(2);
  CLI::App* store = sr->add_subcommand("store", "Have the reader keep a SAM answer: a|b APDU");
  store->add_option("sr", (*storeArgs)[0], "a or b")->type_name("SR")->required();
  store->add_option("apdu", (*storeArgs)[1], "The APDU in hex")->type_name("HEX")->required();
  store->callback([&ctx, storeArgs] {
    ctx.action = [&ctx, storeArgs] {
      uint8_t which = srOf((*storeArgs)[0]);
      Bytes bytes = apduOf((*storeArgs)[1]);
      StatusWords r = ctx.reader().samToSr(which == 1, bytes);
      if (ctx.options.json)
        ctx.out << Json().add("sr", which ? "b" : "a").add("sw", sw(r.sw1, r.sw2)).str() << '\n';
      else
        ctx.out << "SW " << sw(r.sw1, r.sw2) << '\n';
      if (r.readerStatus != 0) ctx.exitCode = 1;
    };
  });

  auto getName = std::make_shared<std::string>();
  CLI::App* get = sr->add_subcommand("get", "Show the 80 bytes of an SR");
  get->add_option("sr", *getName, "a or b")->required();
  get->callback([&ctx, getName] {
    ctx.action = [&ctx, getName] {
      uint8_t which = srOf(*getName);
      auto data = ctx.reader().sr(which);
      if (ctx.options.json)
        ctx.out << Json().add("sr", which ? "b" : "a").hex("data", data).str() << '\n';
      else
        ctx.out << toHex(data) << '\n';
    };
  });

  auto w = std::make_shared<WriteOptions>();
  CLI::App* write = sr->add_subcommand("write-tag", "Have the reader write SR content into a tag");
  write->add_option("sr", w->sr, "a or b")->required();
  write->add_option("--epc", w->epc, "The tag's EPC in hex (default: the single tag in the field)");
  write->add_option("--bank", w->bank, "Memory bank: reserved, epc, tid or user");
  write->add_option("--ptr", w->ptr, "Word pointer in the tag")->capture_default_str();
  write->add_option("--count", w->count, "Words to write");
  write->add_option("--offset", w->offset, "First SR word to write")->capture_default_str();
  write->add_option("--param3", w->param3, "Third SR parameter byte (the reader's)")
      ->capture_default_str();
  write->add_option("--password", w->password, "Access password, 8 hex digits")
      ->capture_default_str();
  write->callback([&ctx, w] {
    ctx.action = [&ctx, w] {
      uint8_t which = srOf(w->sr);
      if (w->bank.empty()) throw UsageError("--bank is required (reserved, epc, tid or user)");
      if (w->count.empty()) throw UsageError("--count is required (1 to 40 words)");
      Bank bank = parseBank(w->bank);
      auto ptr = uint16_t(parseNumber(w->ptr, "--ptr", 0, 0x3FFF));
      auto count = uint8_t(parseNumber(w->count, "--count", 1, 40));
      auto offset = uint8_t(parseNumber(w->offset, "--offset", 0, 39));
      Password pw = parsePassword(w->password, "--password");
      std::array<uint8_t, 3> params{which, offset, parseByte(w->param3, "--param3")};
      Target target = resolveTarget(ctx, w->epc);
      Tag tag = ctx.retrying(
          [&] { return ctx.reader().writeSrToTag(target, bank, ptr, count, params, pw); },
          Effect::ChangesTag);
      if (ctx.options.json) {
        Json json;
        ctx.out << addTag(json.add("ok", true), tag).add("words", unsigned(count)).str() << '\n';
      } else {
        ctx.out << "sr write-tag: done on tag " << tag.epcHex() << '\n';
      }
    };
  });
}

}  // namespace uhf::cli
