// Floods into the TUN engine while a download runs: 10,000 SYNs from distinct ports, and
// 100,000 UDP datagrams to 10,000 destinations. The engine's tables are bounded (at most 2048
// TCP flows, each holding one SOCKS5 connection; at most 1024 UDP flows, each holding a control
// connection and a UDP socket), so its descriptors and memory stay bounded, the download
// completes, and the engine lives on. The figures are printed. Runs as root.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "tests/e2e/support/crafted_packets.h"
#include "tests/e2e/support/inet_socket.h"
#include "tests/e2e/support/vpn_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDownload = 8 * 1024 * 1024;
constexpr char kDownloadRate[] = "4M";  // about 2 s: it runs through the flood
constexpr std::size_t kMaxRSSKiB = 200 * 1024;
constexpr std::size_t kSpareDescriptors = 64;  // the process's own, the device, the loops

// Packets that the device dropped because its queue was full (the engine did not read them in
// time), read in the calling thread's namespace.
std::size_t DeviceDrops(const std::string& device) {
  std::ifstream dev("/proc/thread-self/net/dev");
  for (std::string line; std::getline(dev, line);) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name != device + ":") continue;
    std::size_t field[12] = {};
    for (auto& f : field) in >> f;
    return field[3] + field[11];  // receive and transmit drops
  }
  return 0;
}

class VpnFlood : public e2e::VpnEngineTest {
 protected:
  // Lets the device queue 20,000 packets instead of the kernel's 500, so that the engine reads
  // every packet of a flood that it cannot read as fast as it comes.
  void LengthenTheDeviceQueue() {
    e2e::Finished ip = road_.RunInClient({"ip", "link", "set", "dev", e2e::kTunDevice, "txqueuelen", "20000"}, 10s);
    if (ip.status != 0) throw std::runtime_error("cannot lengthen the device's queue: " + ip.err);
  }

  struct Figures {
    e2e::EngineUsage peak;    // while the flood ran and the download finished
    e2e::EngineFlows flows;   // afterwards
  };

  // Runs `flood` in the client namespace while a download runs, checks the download, and prints
  // and returns the engine's figures.
  Figures FloodDuringADownload(const char* name, const std::function<void()>& flood) {
    auto curl = StartDownload(kDownload, kDownloadRate);
    WaitForATCPFlow();
    e2e::PeakUsage usage(road_);
    std::size_t drops = 0;
    road_.InClient([&] {
      flood();
      drops = DeviceDrops(e2e::kTunDevice);
    });
    ExpectDownloaded(*curl, kDownload);
    Figures figures{usage.Stop(), road_.Flows()};
    e2e::EngineUsage after = road_.Usage();
    std::cout << name << ": engine peak " << figures.peak.descriptors << " descriptors, VmRSS "
              << figures.peak.rss_kib << " KiB; afterwards " << after.descriptors
              << " descriptors, VmRSS " << after.rss_kib << " KiB, flows tcp=" << figures.flows.tcp
              << " udp=" << figures.flows.udp << " fragments=" << figures.flows.fragments
              << "; packets the device dropped: " << drops << std::endl;
    RecordProperty("peak_descriptors", std::to_string(figures.peak.descriptors));
    RecordProperty("peak_rss_kib", std::to_string(figures.peak.rss_kib));
    return figures;
  }
};

TEST_F(VpnFlood, SynsFrom10000PortsLeaveADownloadRunningAndTheEngineBounded) {
  LengthenTheDeviceQueue();  // every SYN is a flow of its own: all of them reach the engine
  Figures figures = FloodDuringADownload("SYN flood", [] {
    e2e::PacketWriter tun(e2e::kTunDevice);
    // From an address of the device's network that nobody has: the engine's SYN-ACKs go
    // unanswered, so every flow stays half-open.
    e2e::IPv4Header h{.src = "10.9.9.77", .dst = e2e::kDestination};
    for (std::uint16_t i = 0; i < 10000; ++i) {
      h.id = i;
      auto port = static_cast<std::uint16_t>(10000 + i);
      tun.Write(e2e::IPv4Packet(h, e2e::TCPSegment(h, port, e2e::kHttpPort, 1000u * i, e2e::kSyn)));
    }
  });
  EXPECT_GT(figures.flows.tcp, 0u) << "the flood never reached the TCP tracker";
  EXPECT_LE(figures.peak.descriptors, 2048 + kSpareDescriptors) << road_.Logs();
  EXPECT_LT(figures.peak.rss_kib, kMaxRSSKiB);
}

// What the engine cannot read in time the device drops, as the kernel does for any slow reader.
TEST_F(VpnFlood, DatagramsTo10000DestinationsLeaveADownloadRunningAndTheEngineBounded) {
  Figures figures = FloodDuringADownload("UDP flood", [] {
    e2e::InetSocket app(SOCK_DGRAM);
    app.Bind(e2e::kTunAddress, 0);
    const std::string payload = "sixteen bytes...";
    for (int i = 0; i < 100000; ++i) {
      sockaddr_in to = e2e::Address(e2e::kDestination, static_cast<std::uint16_t>(20000 + i % 10000));
      ::sendto(app.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (i % 1000 == 999) std::this_thread::sleep_for(20ms);  // about 50,000 a second
    }
  });
  EXPECT_GT(figures.flows.udp, 0u) << "the flood never reached the UDP tracker";
  EXPECT_LE(figures.peak.descriptors, 2 * 1024 + kSpareDescriptors) << road_.Logs();
  EXPECT_LT(figures.peak.rss_kib, kMaxRSSKiB);
}

}  // namespace
