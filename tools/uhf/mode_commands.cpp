// sleep, stop, transparent on|off.
#include <memory>

#include "cli.h"
#include "output.h"

namespace uhf::cli {

namespace {

void done(Context& ctx, const char* what) {
  if (ctx.options.json)
    ctx.out << Json().add("ok", true).add("command", what).str() << '\n';
  else
    ctx.out << what << ": done\n";
}

}  // namespace

void addModeCommands(CLI::App& app, Context& ctx) {
  app.add_subcommand("sleep", "Put the reader to sleep")->callback([&ctx] {
    ctx.action = [&ctx] {
      ctx.reader().sleep();
      done(ctx, "sleep");
    };
  });
  app.add_subcommand("stop", "Stop a running reader operation (inventory, multi-tag read)")
      ->callback([&ctx] {
        ctx.action = [&ctx] {
          ctx.reader().stop();
          done(ctx, "stop");
        };
      });
  auto state = std::make_shared<std::string>();
  CLI::App* transparent = app.add_subcommand("transparent", "Switch transparent transfer");
  transparent->add_option("state", *state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  transparent->callback([&ctx, state] {
    ctx.action = [&ctx, state] {
      ctx.reader().setTransparent(*state == "on");
      done(ctx, *state == "on" ? "transparent on" : "transparent off");
    };
  });
}

}  // namespace uhf::cli
