// The VPN engine's reading of the packets a TUN device gives, as its reader takes them: the
// IPv4 header and its checksum, fragments to the reassembly table, the TCP or UDP header and
// its checksum, and the records the trackers copy (copyTCPPacket, copyUDPPacket).
//
// The input is a sequence of packets, each a 2-byte length, a byte of seconds that pass before
// it (so that the table's time-out and bounds come into play), and the packet. Checksums are
// computed but do not gate the parsers behind them, which must hold for any bytes.
#include <chrono>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tunstack/filter.h"
#include "tunstack/fragments.h"
#include "tunstack/packets.h"

namespace {

void Transport(std::span<const std::uint8_t> raw, const packet::IPv4& ip) {
  static_cast<void>(tunstack::TransportChecksumHolds(ip));
  if (ip.Protocol == packet::kProtocolTCP) {
    packet::TCP tcp;
    if (!packet::ParseTCP(ip.Payload, tcp)) static_cast<void>(tunstack::copyTCPPacket(raw));
  } else if (ip.Protocol == packet::kProtocolUDP) {
    packet::UDP udp;
    if (!packet::ParseUDP(ip.Payload, udp)) static_cast<void>(tunstack::copyUDPPacket(raw));
  }
}

// The header written back, as the engine writes the headers of what it sends.
void Rewrite(const packet::IPv4& parsed) {
  packet::IPv4 ip = parsed;
  std::vector<std::uint8_t> header(static_cast<std::size_t>(ip.HeaderLength()));
  static_cast<void>(ip.Serialize(header, ip.Payload.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  tunstack::FragmentTable fragments;
  auto now = tunstack::FragmentTable::Clock::time_point{} + std::chrono::hours(1);
  while (!in.Empty()) {
    std::uint16_t length = in.U16();
    now += std::chrono::seconds(in.Byte());
    std::vector<std::uint8_t> raw;
    for (std::uint8_t b : in.Take(length)) raw.push_back(b);  // its own buffer, as the reader's
    packet::IPv4 ip;
    if (packet::ParseIPv4(raw, ip)) continue;
    static_cast<void>(tunstack::HeaderChecksumHolds(raw, ip));
    Rewrite(ip);
    if ((ip.Flags & packet::kFlagMoreFragments) || ip.FragOffset != 0) {
      tunstack::IPPacketPtr whole = fragments.procFragment(ip, raw, now);
      if (whole) Transport(whole->wire, whole->ip);
      continue;
    }
    Transport(raw, ip);
  }
  return 0;
}
