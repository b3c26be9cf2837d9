#include "cli.h"
namespace uhf::cli {
void addEncodeCommand(CLI::App&, Context&) {}
}  // namespace uhf::cli
