// sim --pty: serves the virtual reader on a pseudo-terminal, as uhf-sim does.
#include <memory>
#include <optional>
#include <string>

#include "cli.h"

#if __has_include("sim/pty_server.h")
#include "sim/pty_server.h"
#define UHF_HAVE_PTY_SERVER 1
#endif

namespace uhf::cli {

void addSimCommand(CLI::App& app, Context& ctx) {
  auto pty = std::make_shared<bool>(false);
  auto options = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("sim", "Serve the virtual reader (as uhf-sim)");
  cmd->add_flag("--pty", *pty, "On a pseudo-terminal: prints its path, runs until stopped");
  cmd->add_option("--options", *options,
                  "Virtual reader options, as after \"sim:\": tags=N, antennas=N (1-8), "
                  "seed=N, fail (see sim/README.md); replies are always paced at the host's baud");
  cmd->callback([&ctx, pty, options] {
    ctx.action = [&ctx, pty, options] {
      if (!*pty) throw UsageError("sim: only --pty is served (in-process use: -d sim)");
#ifdef UHF_HAVE_PTY_SERVER
      std::string error;
      std::optional<sim::SimOptions> parsed = sim::parseSimOptions(*options, &error);
      if (!parsed) throw UsageError("--options: " + error);
      ctx.out.flush();
      ctx.exitCode = sim::servePty(*parsed, stdout);
#else
      (void)options;
      throw Error("sim", "this build has no pseudo-terminal server");
#endif
    };
  });
}

}  // namespace uhf::cli
