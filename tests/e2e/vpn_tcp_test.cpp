// TCP through the TUN engine, with real applications in the client namespace: their
// connections are terminated by the engine and carried over SOCKS5 CONNECT through `vexil
// client` and `vexil server` to the far host (tests/e2e/support/vpn_hosts.h). Runs as root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/vpn_fixture.h"
#include "tests/support/stream_io.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBulk = 20 * 1024 * 1024;

class VpnTcp : public e2e::VpnEngineTest {};

TEST_F(VpnTcp, DownloadOf20MiBArrivesByteExact) {
  auto curl = StartDownload(kBulk);
  ExpectDownloaded(*curl, kBulk);
}

// curl in the client namespace uploads `size` bytes; the far peer answers the length and the
// SHA-256 of what it received.
void ExpectUploaded(const e2e::VpnRoad& road, std::size_t size) {
  const std::string body = e2e::Content(size);
  const std::string path = "/tmp/vexil-vpn-upload-" + std::to_string(::getpid()) + "-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
  std::ofstream(path, std::ios::binary) << body;
  e2e::Finished curl = road.RunInClient({"curl", "-sS", "--max-time", "60", "-H", "Expect:",
                                         "--data-binary", "@" + path,
                                         "http://" + std::string(e2e::kDestination) + "/upload"},
                                        70s);
  std::filesystem::remove(path);
  EXPECT_EQ(curl.status, std::optional<int>(0)) << curl.err << road.Logs();
  EXPECT_EQ(curl.out, std::to_string(size) + " " + e2e::Sha256Hex(body)) << road.Logs();
}

TEST_F(VpnTcp, UploadOf20MiBArrivesByteExact) { ExpectUploaded(road_, kBulk); }

// The device as on a kernel that refuses the offloads: plain 1,500-byte packets both ways, and
// the same bytes arrive.
class PlainDeviceEnv {
 protected:
  PlainDeviceEnv() { ::setenv("VPN_ENGINE_PLAIN_DEVICE", "1", 1); }
  ~PlainDeviceEnv() { ::unsetenv("VPN_ENGINE_PLAIN_DEVICE"); }
};
class VpnTcpPlainDevice : PlainDeviceEnv, public e2e::VpnEngineTest {};

TEST_F(VpnTcpPlainDevice, DownloadAndUploadOf20MiBArriveByteExact) {
  ASSERT_NE(road_.Engine().Stdout().find("offloads off\n"), std::string::npos) << road_.Engine().Stdout();
  auto curl = StartDownload(kBulk);
  ExpectDownloaded(*curl, kBulk);
  ExpectUploaded(road_, kBulk);
}

TEST_F(VpnTcp, TheDeviceHasTheKernelsOffloads) {
  EXPECT_NE(road_.Engine().Stdout().find("offloads on\n"), std::string::npos) << road_.Engine().Stdout();
}

// The engine scales its windows only when the application's SYN offers it: the application's
// socket shows the engine's shift (5) then, none otherwise, and a download far past one 64 KiB
// window arrives byte-exact either way.
TEST_F(VpnTcp, WindowScalingFollowsTheApplicationsSyn) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  struct Case {
    const char* sysctl;
    bool scaled;
  };
  for (const Case& c : {Case{"1", true}, Case{"0", false}}) {
    SCOPED_TRACE(std::string("net.ipv4.tcp_window_scaling=") + c.sysctl);
    auto set = road_.RunInClient({"sysctl", "-qw", std::string("net.ipv4.tcp_window_scaling=") + c.sysctl}, 5s);
    ASSERT_EQ(set.status, std::optional<int>(0)) << set.err;
    auto curl = StartDownload(kSize, "8M");  // slow enough to be seen by ss while it runs
    std::string sockets;
    for (int i = 0; i < 50 && sockets.find("wscale") == std::string::npos &&
                    sockets.find("cwnd") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
      sockets = road_.RunInClient({"ss", "-tni", "dst", std::string(e2e::kDestination)}, 5s).out;
    }
    ASSERT_NE(sockets.find("cwnd"), std::string::npos)
        << "ss saw no connection:\n" << sockets << "curl (running: " << curl->Running()
        << "): " << curl->Stderr() << road_.Logs();
    if (c.scaled) {
      EXPECT_NE(sockets.find("wscale:5,"), std::string::npos) << sockets;
    } else {
      EXPECT_EQ(sockets.find("wscale"), std::string::npos) << sockets;
    }
    ExpectDownloaded(*curl, kSize);
  }
}

// The application ends its side after the request (a half-close); the destination answers only
// then, and the whole answer arrives.
TEST_F(VpnTcp, RequestEndedByHalfCloseGetsTheWholeReply) {
  std::string got;
  road_.InClient([&] {
    e2e::InetSocket c(SOCK_STREAM);
    ASSERT_TRUE(c.Connect(e2e::kDestination, e2e::kAfterEndPort)) << std::strerror(errno);
    ASSERT_TRUE(testsupport::SendAll(c.get(), "0123456789"));
    ::shutdown(c.get(), SHUT_WR);
    got = testsupport::ReadToEnd(c.get());
  });
  EXPECT_EQ(e2e::Difference(got, "10\n" + e2e::Content(e2e::kAfterEndReply)), "") << road_.Logs();
}

TEST_F(VpnTcp, FiftyParallelConnectionsEachArriveByteExact) {
  constexpr std::size_t kConnections = 50;
  auto size = [](std::size_t i) { return 256 * 1024 + i * 4099; };  // each its own length
  std::vector<std::string> got(kConnections);
  road_.InClient([&] {
    std::vector<std::thread> threads;  // started here, so inside the client namespace
    for (std::size_t i = 0; i < kConnections; ++i) {
      threads.emplace_back([&, i] {
        try {
          e2e::InetSocket c(SOCK_STREAM);
          if (!c.Connect(e2e::kDestination, e2e::kHttpPort)) return;
          testsupport::SendAll(c.get(), "GET /bytes/" + std::to_string(size(i)) + " HTTP/1.0\r\n\r\n");
          got[i] = testsupport::ReadToEnd(c.get());
        } catch (const std::exception& e) {
          got[i] = e.what();
        }
      });
    }
    for (auto& t : threads) t.join();
  });
  for (std::size_t i = 0; i < kConnections; ++i) {
    std::size_t head_end = got[i].find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << "connection " << i << ": " << got[i] << road_.Logs();
    EXPECT_EQ(got[i].rfind("HTTP/1.0 200", 0), 0u) << "connection " << i;
    EXPECT_EQ(e2e::Difference(std::string_view(got[i]).substr(head_end + 4), e2e::Content(size(i))), "")
        << "connection " << i;
  }
}

}  // namespace
