#include <unistd.h>

#include <iostream>

#include "cli.h"
#include "signals.h"

int main(int argc, char** argv) {
  uhf::cli::ignoreBrokenPipe();
  return uhf::cli::run(argc, argv, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1,
                       isatty(STDERR_FILENO) == 1);
}
