// The mipsel build's `vexil server`, run by qemu-mipsel, serving this build's `vexil client`
// on loopback: curl fetches a page through the two. The test first makes sure that the
// binary under test really is a 32-bit little-endian MIPS executable.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(MipselServer, ServesTheHostClient) {
  std::ifstream elf(VEXIL_MIPSEL_BINARY, std::ios::binary);
  unsigned char header[20] = {};
  ASSERT_TRUE(elf.read(reinterpret_cast<char*>(header), sizeof header)) << VEXIL_MIPSEL_BINARY;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "\x7f" "ELF");
  EXPECT_EQ(header[4], 1) << "32-bit";
  EXPECT_EQ(header[5], 1) << "little-endian";
  EXPECT_EQ(header[18] | header[19] << 8, 8) << "EM_MIPS";

  HttpOrigin origin("served by a mipsel vexil\n");
  std::uint16_t server_port = FreePort(), socks_port = FreePort();
  Process server(QEMU_MIPSEL, {VEXIL_MIPSEL_BINARY, "server", "-l", Local(server_port)},
                 {"VEXIL_PASSWORD=mipsel smoke"});
  ASSERT_TRUE(WaitForTCPPort(server_port, 60s)) << server.Stderr();
  Process client(VEXIL_BINARY, {"client", "-l", Local(socks_port), "-i", "127.0.0.1", "-s",
                                Local(server_port), "-p", "mipsel smoke"});
  ASSERT_TRUE(WaitForTCPPort(socks_port)) << client.Stderr();

  for (const char* mode : {"--socks5-hostname", "--socks5"}) {
    auto r = RunToEnd("/usr/bin/curl",
                      {"-sS", "--max-time", "30", mode, Local(socks_port),
                       "http://localhost:" + std::to_string(origin.port()) + "/page"},
                      40s);
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err << "\nserver: " << server.Stderr()
                           << "\nclient: " << client.Stderr();
    EXPECT_EQ(r.out, "served by a mipsel vexil\n") << mode;
  }
  EXPECT_TRUE(server.Running()) << server.Stderr();
}

}  // namespace
}  // namespace e2e
