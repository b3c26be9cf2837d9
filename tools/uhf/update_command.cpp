// update FILE: carries a firmware image to the reader, steps in order:
//   init    the reader answers with a 32-bit value;
//   RN32    that value is sent back, its four bytes in the order they arrived;
//   size    the image size in bytes, 4 bytes, most significant first;
//   data    blocks of --block bytes (the last one shorter), each behind a 2-byte header:
//           the block number, most significant byte first, counting from 0;
//   commit.
// On a terminal a progress bar with bytes and rate; otherwise a plain line per step.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cli.h"
#include "output.h"
#include "parse.h"

namespace uhf::cli {

namespace {

struct Options {
  std::string file;
  std::string block = "1024";
};

Bytes readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(path + ": cannot open the file");
  Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw UsageError(path + ": cannot read the file");
  if (image.empty()) throw UsageError(path + ": the file is empty");
  return image;
}

class Progress {
 public:
  Progress(Context& ctx, size_t total) : ctx_(ctx), total_(total) {}
  void step(const std::string& line) {
    if (ctx_.options.json) return;
    if (bar_) ctx_.out << '\n';
    bar_ = false;
    ctx_.out << line << '\n';
  }
  void sent(size_t done) {
    if (ctx_.options.json) return;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = seconds > 0 ? double(done) / seconds / 1000.0 : 0.0;
    if (ctx_.terminal) {
      constexpr int kWidth = 30;
      int filled = int(double(done) / double(total_) * kWidth);
      char line[320];
      std::snprintf(line, sizeof line, "\r[%-*s] %zu/%zu bytes  %.1f kB/s", kWidth,
                    std::string(size_t(filled), '#').c_str(), done, total_, rate);
      ctx_.out << line << std::flush;
      bar_ = true;
    } else if (done * 10 / total_ != reported_ || done == total_) {
      reported_ = done * 10 / total_;
      char line[200];
      std::snprintf(line, sizeof line, "data: %zu/%zu bytes (%.1f kB/s)", done, total_, rate);
      ctx_.out << line << '\n';
    }
  }

 private:
  Context& ctx_;
  size_t total_;
  size_t reported_ = 0;
  bool bar_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void update(Context& ctx, const Options& o) {
  const size_t maxBlock = ctx.options.crc ? 2039 : 2041;
  auto block = size_t(parseNumber(o.block, "--block", 1, long(maxBlock)));
  Bytes image = readImage(o.file);
  const size_t blocks = (image.size() + block - 1) / block;
  if (blocks > 65536 || image.size() > 0xFFFFFFFFull)
    throw UsageError(o.file + ": too large for 65536 blocks of " + std::to_string(block) +
                     " bytes; use a larger --block");

  Progress progress(ctx, image.size());
  FirmwareUpdate up(ctx.locator(), ctx.baud(), ctx.options.crc);
  ctx.traceHandle(up.handle());
  progress.step("init: value " + toHex(up.initBytes()));
  up.sendRn32(up.initBytes());
  progress.step("RN32: accepted");
  const auto n = uint32_t(image.size());
  up.sendSize({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  progress.step("size: " + std::to_string(n) + " bytes");
  for (size_t i = 0; i < blocks; ++i) {
    size_t at = i * block;
    size_t count = std::min(block, image.size() - at);
    up.sendData(uint8_t(i >> 8), uint8_t(i), ByteView(image).subspan(at, count));
    progress.sent(at + count);
  }
  up.commit();
  progress.step("commit: done, " + std::to_string(blocks) + " blocks");
  if (ctx.options.json)
    ctx.out
        << Json().add("ok", true).add("bytes", unsigned(n)).add("blocks", unsigned(blocks)).str()
        << '\n';
}

}  // namespace

void addUpdateCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("update", "Carry a firmware image to the reader");
  cmd->add_option("file", o->file, "The firmware image")->required();
  cmd->add_option("--block", o->block, "Bytes per data block")->capture_default_str();
  cmd->callback([&ctx, o] { ctx.action = [&ctx, o] { update(ctx, *o); }; });
}

}  // namespace uhf::cli
