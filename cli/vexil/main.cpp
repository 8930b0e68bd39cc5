#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/vexil/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = cli::NewApp()->Main(args);
  // A mode's tasks may still run on the loop threads: end without unwinding static state
  // under their feet.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
