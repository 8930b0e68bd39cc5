// The mipsel build's servers (crypto over mbedTLS), run by qemu-mipsel, serving this build's
// clients (crypto over OpenSSL) on loopback, native and Shadowsocks: curl fetches a page of
// many frames and CFB pieces through the two, and a SOCKS5 datagram makes the round trip to an
// echo server. The test first makes sure that the binary under test really is a 32-bit
// little-endian MIPS executable.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// 256 KiB that differ from line to line, so a frame or a CFB piece out of place shows.
std::string LargePage() {
  std::string page;
  for (int line = 0; page.size() < 256 * 1024; ++line)
    page += "line " + std::to_string(line) + " of the page served through a mipsel vexil\n";
  return page;
}

TEST(MipselBinary, IsA32BitLittleEndianMIPSExecutable) {
  std::ifstream elf(VEXIL_MIPSEL_BINARY, std::ios::binary);
  unsigned char header[20] = {};
  ASSERT_TRUE(elf.read(reinterpret_cast<char*>(header), sizeof header)) << VEXIL_MIPSEL_BINARY;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "\x7f" "ELF");
  EXPECT_EQ(header[4], 1) << "32-bit";
  EXPECT_EQ(header[5], 1) << "little-endian";
  EXPECT_EQ(header[18] | header[19] << 8, 8) << "EM_MIPS";
}

// The static binary has no name service: a service name as port is refused, as on this machine.
TEST(MipselBinary, RefusesServiceNamesAsPorts) {
  auto r = RunToEnd(QEMU_MIPSEL, {VEXIL_MIPSEL_BINARY, "server", "-l", "127.0.0.1:http", "-p", "pw"},
                    30s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("invalid port"), std::string::npos) << r.err;
}

struct Modes {
  const char* server;
  const char* client;
};

class MipselServer : public testing::TestWithParam<Modes> {};

TEST_P(MipselServer, RelaysForTheHostClient) {
  const std::string page = LargePage();
  HttpOrigin origin(page);
  UdpEcho echo;
  std::uint16_t server_port = FreePort(), socks_port = FreePort();
  Process server(QEMU_MIPSEL, {VEXIL_MIPSEL_BINARY, GetParam().server, "-l", Local(server_port)},
                 {"VEXIL_PASSWORD=mipsel smoke"});
  ASSERT_TRUE(WaitForTCPPort(server_port, 60s)) << server.Stderr();
  Process client(VEXIL_BINARY, {GetParam().client, "-l", Local(socks_port), "-i", "127.0.0.1",
                                "-s", Local(server_port), "-p", "mipsel smoke"});
  ASSERT_TRUE(WaitForTCPPort(socks_port)) << client.Stderr();

  for (const char* mode : {"--socks5-hostname", "--socks5"}) {
    auto r = RunToEnd("/usr/bin/curl",
                      {"-sS", "--max-time", "50", mode, Local(socks_port),
                       "http://localhost:" + std::to_string(origin.port()) + "/page"},
                      60s);
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err << "\nserver: " << server.Stderr()
                           << "\nclient: " << client.Stderr();
    EXPECT_TRUE(r.out == page) << mode << ": " << r.out.size() << " bytes of " << page.size();
  }

  UdpSocket app(30);
  Socks5Peer control(socks_port, 30000);
  ASSERT_TRUE(control.Greet());
  ASSERT_EQ(control.Request(3, "127.0.0.1", app.port()).size(), 10u) << client.Stderr();
  const std::string data = "a datagram through the router";
  ASSERT_TRUE(app.SendTo(socks_port, Socks5Datagram("127.0.0.1", echo.port(), data)));
  Bytes reply = app.Receive();
  EXPECT_EQ(reply, Socks5Datagram("127.0.0.1", echo.port(), data))
      << "server: " << server.Stderr() << "\nclient: " << client.Stderr();
  EXPECT_TRUE(server.Running()) << server.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Modes, MipselServer,
                         testing::Values(Modes{"server", "client"}, Modes{"ssserver", "ssclient"}),
                         [](const auto& info) { return std::string(info.param.server); });

}  // namespace
}  // namespace e2e
