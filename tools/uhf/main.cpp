#include <unistd.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  return uhf::cli::run(argc, argv, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1);
}
