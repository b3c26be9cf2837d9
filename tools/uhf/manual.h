// The manual page and the shell completions, generated from the command definitions, so that
// they always list the commands and options the tool has.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>

#include "uhflink.hpp"

namespace uhf::cli {

// uhf(1) in roff (man) form.
void writeManPage(const CLI::App& app, std::ostream& out);
// A completion script for `shell`: "bash" or "zsh".
void writeCompletion(const CLI::App& app, std::string_view shell, std::ostream& out);

}  // namespace uhf::cli
