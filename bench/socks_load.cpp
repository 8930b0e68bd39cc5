// socks_load: a small load generator for SOCKS5 proxies, with its own target. It talks to
// loopback addresses only. See bench/README.md for how the comparison scripts use it.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/load_common.h"

namespace {

// Ports that are free on 127.0.0.1 right now, all distinct (they are held open together).
int RunFreePort(const load::Options& options) {
  long count = options.Number("count", 1);
  asio::io_context io;
  std::vector<load::tcp::acceptor> held;
  for (long i = 0; i < count; ++i) {
    held.emplace_back(io, load::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::printf("%s%u", i ? " " : "", held.back().local_endpoint().port());
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) load::Usage("no mode given");
  std::string mode = argv[1];
  load::Options options(argc, argv, 2);
  if (mode == "serve") return load::RunServe(options);
  if (mode == "throughput") return load::RunThroughput(options);
  if (mode == "connrate") return load::RunConnRate(options);
  if (mode == "idle") return load::RunIdle(options);
  if (mode == "check") return load::RunCheck(options);
  if (mode == "udpcheck") return load::RunUdpCheck(options);
  if (mode == "freeport") return RunFreePort(options);
  load::Usage("unknown mode " + mode);
}
