// Writes the manual page vexil(1) to the file named by its argument; the build runs it.
#include <cstdio>
#include <fstream>

#include "cli/vexil/app.h"
#include "cli/vexil/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << cli::ManPage(cli::NewApp()->App(), cli::kAppVersion);
  out.close();
  return out ? 0 : 1;
}
