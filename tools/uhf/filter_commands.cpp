// filter add|delete|select|list: the reader's table of tag selection filters.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli.h"
#include "output.h"
#include "parse.h"

namespace uhf::cli {

namespace {

// The reader's status for a read-back of an empty table.
constexpr uint8_t kEmptyTable = 0x86;

// A spinner on stderr while a call waits, when stderr is a terminal.
class Spinner {
 public:
  Spinner(Context& ctx, std::string what) : ctx_(ctx), what_(std::move(what)) {
    // Not with --trace: its lines go to the same stream from the calling thread.
    if (!ctx.errTerminal || ctx.options.verbosity < 0 || ctx.options.json || ctx.options.trace)
      return;
    thread_ = std::thread([this] {
      static constexpr char kFrames[] = "|/-\\";
      std::unique_lock lock(mutex_);
      for (unsigned i = 0; !done_; ++i) {
        ctx_.err << '\r' << kFrames[i % 4] << ' ' << what_ << std::flush;
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
      ctx_.err << "\r\x1b[K" << std::flush;
    });
  }
  ~Spinner() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  Context& ctx_;
  std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// A check that the value is a byte, decimal or 0x hex.
std::function<void(std::string_view)> byteCheck(const char* name) {
  return [name](std::string_view v) { (void)parseByte(v, name); };
}

struct AddOptions {
  std::string slot = "0";
  std::string bank = "epc";
  bool exclude = false;
  std::string param3 = "0";
  std::string ptr = "32";
  std::string mask;
  std::string bits;
  std::string trail = "0";
};

std::string filterJson(const Filter& f) {
  Json json;
  json.add("slot", unsigned(f.leadByte()))
      .add("bank", unsigned(f.params()[0]))
      .add("exclude", f.params()[1] == 1)
      .add("param3", unsigned(f.params()[2]))
      .add("ptr", unsigned(f.pointer()))
      .add("bits", unsigned(f.maskBits()))
      .hex("mask", f.mask())
      .add("trail", unsigned(f.trailByte()));
  return json.str();
}

void done(Context& ctx, const char* what) {
  if (ctx.options.json)
    ctx.out << Json().add("ok", true).add("command", what).str() << '\n';
  else
    ctx.out << what << ": done\n";
}

void add(Context& ctx, const AddOptions& o) {
  if (o.mask.empty()) throw UsageError("--mask is required (hex)");
  Bytes mask = parseHex(o.mask, "--mask");
  if (mask.size() > 32) throw UsageError("--mask: at most 32 bytes (255 bits)");
  long maxBits = std::min<long>(255, long(mask.size()) * 8);
  uint8_t bits =
      o.bits.empty() ? uint8_t(maxBits) : uint8_t(parseNumber(o.bits, "--bits", 0, maxBits));
  Filter f = Filter::make(
      parseByte(o.slot, "--slot"),
      {uint8_t(parseBank(o.bank)), uint8_t(o.exclude ? 1 : 0), parseByte(o.param3, "--param3")},
      uint16_t(parseNumber(o.ptr, "--ptr", 0, 0x3FFF)), mask, bits, parseByte(o.trail, "--trail"));
  ctx.reader().addFilter(f);
  done(ctx, "filter add");
}

}  // namespace

void addFilterCommands(CLI::App& app, Context& ctx) {
  CLI::App* filter = app.add_subcommand("filter", "The reader's tag selection filters");
  filter->require_subcommand(1, 1);

  auto a = std::make_shared<AddOptions>();
  CLI::App* add_ = filter->add_subcommand(
      "add", "Store a filter: tags whose memory at --ptr (bits) matches --mask");
  checkedBy(add_->add_option("--slot", a->slot, "Slot (the record's lead byte)"),
            byteCheck("--slot"))
      ->capture_default_str();
  checkedBy(add_->add_option("--bank", a->bank, "Bank the mask applies to: epc, tid or user"),
            [](std::string_view v) { (void)parseBank(v); })
      ->capture_default_str();
  add_->add_flag("--exclude", a->exclude, "Leave matching tags out instead of keeping only them");
  checkedBy(add_->add_option("--param3", a->param3, "Third parameter byte (the reader's)"),
            byteCheck("--param3"))
      ->capture_default_str();
  checkedBy(
      add_->add_option("--ptr", a->ptr, "Bit pointer into the bank (32: the EPC's first bit)"),
      [](std::string_view v) { (void)parseNumber(v, "--ptr", 0, 0x3FFF); })
      ->capture_default_str();
  checkedBy(add_->add_option("--mask", a->mask, "Mask bytes in hex"),
            [](std::string_view v) { (void)parseHex(v, "--mask"); });
  add_->add_option("--bits", a->bits, "Mask length in bits (default: all mask bytes)");
  checkedBy(add_->add_option("--trail", a->trail, "Trail byte (the reader's)"),
            byteCheck("--trail"))
      ->capture_default_str();
  add_->callback([&ctx, a] { ctx.action = [&ctx, a] { add(ctx, *a); }; });

  auto index = std::make_shared<std::string>();
  CLI::App* del = filter->add_subcommand("delete", "Delete the filter in a slot");
  del->add_option("index", *index, "Slot")->required();
  del->callback([&ctx, index] {
    ctx.action = [&ctx, index] {
      ctx.reader().deleteFilter(parseByte(*index, "index"));
      done(ctx, "filter delete");
    };
  });

  auto selIndex = std::make_shared<std::string>();
  // Option 1 selects the slot's filter; 0 turns filtering off on the virtual reader.
  auto selOption = std::make_shared<std::string>("1");
  CLI::App* sel = filter->add_subcommand("select", "Select the filter in a slot");
  sel->add_option("index", *selIndex, "Slot")->required();
  sel->add_option("--option", *selOption,
                  "Option byte (the reader's: 1 selects, 0 turns filtering off)")
      ->type_name("BYTE")
      ->capture_default_str();
  sel->callback([&ctx, selIndex, selOption] {
    ctx.action = [&ctx, selIndex, selOption] {
      ctx.reader().selectFilter(parseByte(*selIndex, "index"), parseByte(*selOption, "--option"));
      done(ctx, "filter select");
    };
  });

  auto listIndex = std::make_shared<std::string>("0");
  // The virtual reader reads back every filter from --index on with option 1.
  auto listOption = std::make_shared<std::string>("1");
  CLI::App* list = filter->add_subcommand("list", "Read the filters back");
  list->add_option("--index", *listIndex, "First slot")->capture_default_str();
  list->add_option("--option", *listOption, "Option byte (the reader's)")->capture_default_str();
  list->callback([&ctx, listIndex, listOption] {
    ctx.action = [&ctx, listIndex, listOption] {
      const uint8_t first = parseByte(*listIndex, "--index");
      const uint8_t option = parseByte(*listOption, "--option");
      std::vector<Filter> filters;
      try {
        // The reader's stream of filters ends in a 2 s silence: show that the tool waits.
        Spinner spinner(ctx, "reading the filters back");
        filters = ctx.reader().filters(first, option);
      } catch (const ReaderError& e) {
        if (e.status() != kEmptyTable) throw;
      }
      for (const Filter& f : filters) {
        if (ctx.options.json) {
          ctx.out << filterJson(f) << '\n';
        } else {
          ctx.out << "slot " << unsigned(f.leadByte()) << ": bank " << unsigned(f.params()[0])
                  << (f.params()[1] == 1 ? " exclude" : "") << " ptr " << f.pointer() << " bits "
                  << unsigned(f.maskBits()) << " mask " << toHex(f.mask()) << '\n';
        }
      }
      if (!ctx.options.json && filters.empty()) ctx.out << "no filters\n";
    };
  });
}

}  // namespace uhf::cli
