// Bad input from the TUN side: packets that the kernel would never route into the device,
// written straight into it (tests/e2e/support/crafted_packets.h) while a download runs. Each is
// dropped on its own: the engine lives on, the running download completes byte-exact, and new
// flows still work. Runs as root.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/e2e/support/crafted_packets.h"
#include "tests/e2e/support/vpn_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bytes;

constexpr std::size_t kDownload = 8 * 1024 * 1024;

class VpnBadInput : public e2e::VpnEngineTest {};

// From an address of the device's network that nobody has, so that no answer disturbs the
// kernel's own connections.
constexpr char kNobody[] = "10.9.9.66";

struct BadPacket {
  const char* what;
  Bytes packet;
};

std::vector<BadPacket> BadPackets() {
  e2e::IPv4Header tcp{.src = kNobody, .dst = e2e::kDestination, .protocol = 6};
  e2e::IPv4Header udp{.src = kNobody, .dst = e2e::kDestination, .protocol = 17};
  const Bytes syn = e2e::TCPSegment(tcp, 40000, e2e::kHttpPort, 7, e2e::kSyn);
  const Bytes datagram = e2e::UDPDatagram(udp, 40001, e2e::kEchoPort, Bytes(32, 'u'));
  const Bytes good_syn = e2e::IPv4Packet(tcp, syn);
  auto changed = [](Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
  };
  auto length = [](Bytes b, std::uint16_t value) {
    e2e::Put16(b, 2, value);
    return b;
  };
  auto first = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
  e2e::IPv4Header lone_last = udp;
  lone_last.offset = 185;
  return {
      {"an empty packet", {}},
      {"an IPv4 header cut short", first(good_syn, 12)},
      {"a header length beyond the packet", changed(good_syn, 0, 0x4f)},
      {"a header length below 20 bytes", changed(good_syn, 0, 0x43)},
      {"version 6 in an IPv4 header", changed(good_syn, 0, 0x65)},
      {"a total length beyond the packet", length(good_syn, 1400)},
      {"a total length below the header", length(good_syn, 10)},
      {"a bad header checksum", changed(good_syn, 10, good_syn[10] ^ 0xff)},
      {"a TCP header cut short", e2e::IPv4Packet(tcp, first(syn, 12))},
      {"a TCP data offset beyond the segment", e2e::IPv4Packet(tcp, changed(syn, 12, 0xf0))},
      {"a TCP data offset below 20 bytes", e2e::IPv4Packet(tcp, changed(syn, 12, 0x20))},
      {"a bad TCP checksum", e2e::IPv4Packet(tcp, changed(syn, 16, syn[16] ^ 0xff))},
      {"a UDP header cut short", e2e::IPv4Packet(udp, first(datagram, 5))},
      {"a UDP length beyond the datagram", e2e::IPv4Packet(udp, changed(datagram, 5, 200))},
      {"a UDP length below its header", e2e::IPv4Packet(udp, changed(datagram, 5, 3))},
      {"a bad UDP checksum", e2e::IPv4Packet(udp, changed(datagram, 7, datagram[7] ^ 0xff))},
      {"another protocol (GRE)", e2e::IPv4Packet({.src = kNobody, .dst = e2e::kDestination, .protocol = 47},
                                                 Bytes(32, 'g'))},
      {"a last fragment without its first", e2e::IPv4Packet(lone_last, Bytes(64, 'f'))},
  };
}

TEST_F(VpnBadInput, MalformedPacketsAndFragmentsThatNeverCompleteLeaveTheEngineAndItsFlows) {
  auto curl = StartDownload(kDownload, "4M");
  WaitForATCPFlow();
  road_.InClient([&] {
    e2e::PacketWriter tun(e2e::kTunDevice);
    for (const BadPacket& bad : BadPackets()) {
      for (int i = 0; i < 20; ++i) tun.Write(bad.packet);
    }
    // First fragments whose rest never comes, under 2000 identifications.
    e2e::IPv4Header first{.src = kNobody, .dst = e2e::kDestination, .protocol = 17};
    first.more_fragments = true;
    for (std::uint16_t id = 0; id < 2000; ++id) {
      first.id = id;
      tun.Write(e2e::IPv4Packet(first, Bytes(1480, 'r')));
      if (id % 100 == 99) std::this_thread::sleep_for(5ms);
    }
    // One datagram whose fragments run past 65535 bytes.
    first.id = 4242;
    for (std::uint16_t k = 0; k < 50; ++k) {
      first.offset = static_cast<std::uint16_t>(185 * k);
      tun.Write(e2e::IPv4Packet(first, Bytes(1480, 'o')));
    }
  });
  ExpectDownloaded(*curl, kDownload);
  e2e::EngineFlows flows = road_.Flows();
  std::cout << "after the bad input: flows tcp=" << flows.tcp << " udp=" << flows.udp
            << " fragments=" << flows.fragments << std::endl;
  EXPECT_LT(flows.fragments, 2000u) << "every datagram whose rest never came is still kept";

  // New flows of both kinds still work.
  auto again = StartDownload(64 * 1024);
  ExpectDownloaded(*again, 64 * 1024);
  e2e::Finished dig = road_.RunInClient({"dig", "@8.8.8.8", "a.test", "A", "+tries=1", "+time=5"}, 15s);
  EXPECT_NE(dig.out.find("192.0.2.1"), std::string::npos) << dig.out << road_.Logs();
}

}  // namespace
