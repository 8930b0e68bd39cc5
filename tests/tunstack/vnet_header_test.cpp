// The virtio-net header of a TUN device with offloads: which reads carry a checksum the kernel
// vouches for, and the GSO header of a large TCP packet, whose checksum the kernel completes.
#include <gtest/gtest.h>

#include <vector>

#include "tunstack/build.h"
#include "tunstack/tun/vnet_header.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A TCP packet from the engine with `size` bytes of payload, as packTCP builds it.
Bytes TcpPacket(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + 1);
  tunstack::tcpPacket p;
  p.ip.Version = 4, p.ip.TTL = 64, p.ip.Protocol = packet::kProtocolTCP;
  p.ip.SrcIP = {203, 0, 113, 7}, p.ip.DstIP = {10, 9, 9, 2};
  p.tcp.SrcPort = 443, p.tcp.DstPort = 50000, p.tcp.Seq = 77, p.tcp.Ack = 1001, p.tcp.ACK = true;
  p.tcp.PSH = true, p.tcp.Window = 512;
  p.tcp.Payload = payload;
  EXPECT_FALSE(tunstack::packTCP(p));
  return {p.wire.begin(), p.wire.end()};
}

TEST(VnetHeader, OnlyAChecksumLeftUndoneOrCheckedIsTrusted) {
  struct Case {
    std::uint8_t flags;
    bool trusted;
  };
  for (const Case& c : {Case{0, false}, Case{tun::VIRTIO_NET_HDR_F_NEEDS_CSUM, true},
                        Case{tun::VIRTIO_NET_HDR_F_DATA_VALID, true}}) {
    tun::virtio_net_hdr h{};
    h.flags = c.flags;
    EXPECT_EQ(tun::ChecksumLeftToDevice(h), c.trusted) << int(c.flags);
  }
}

// The kernel completes the checksum from csum_start over the copied headers and the payload,
// starting from the pseudo-header sum in the field: that must give the full checksum.
TEST(VnetHeader, ALargeTcpPacketGoesAsOneGsoPacketWithTheKernelsChecksum) {
  Bytes packet = TcpPacket(40 * 1460 + 99);
  tun::GsoWrite gso;
  ASSERT_TRUE(tun::PrepareGsoWrite(packet, 1500, gso));
  EXPECT_EQ(gso.header.gso_type, tun::VIRTIO_NET_HDR_GSO_TCPV4);
  EXPECT_EQ(gso.header.flags, tun::VIRTIO_NET_HDR_F_NEEDS_CSUM);
  EXPECT_EQ(gso.header.hdr_len, 40);
  EXPECT_EQ(gso.header.gso_size, 1460);
  EXPECT_EQ(gso.header.csum_start, 20);
  EXPECT_EQ(gso.header.csum_offset, 16);
  ASSERT_EQ(gso.headersLength, 40u);
  // Everything but the checksum field is the packet's own.
  Bytes headers(gso.headers.begin(), gso.headers.begin() + 40);
  Bytes original(packet.begin(), packet.begin() + 40);
  headers[36] = headers[37] = original[36] = original[37] = 0;
  EXPECT_EQ(headers, original);

  Bytes segment(gso.headers.begin() + 20, gso.headers.begin() + 40);
  for (std::size_t i = 40; i < packet.size(); ++i) segment.push_back(packet[i]);
  std::uint16_t completed = packet::Checksum({packet::Bytes(segment)});
  EXPECT_EQ(completed, static_cast<std::uint16_t>(packet[36] << 8 | packet[37]));
}

TEST(VnetHeader, WhatIsNotAWholeIPv4TcpPacketIsWrittenPlain) {
  Bytes tcp = TcpPacket(3000);
  Bytes udp = tcp;
  udp[9] = 17;
  Bytes v6 = tcp;
  v6[0] = 0x65;
  Bytes badOffset = tcp;
  badOffset[32] = 0x40;  // a 16-byte TCP header
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Case cases[] = {
      {"UDP", udp},
      {"IPv6 version", v6},
      {"TCP header below 20 bytes", badOffset},
      {"headers only", Bytes(tcp.begin(), tcp.begin() + 40)},
      {"cut in the TCP header", Bytes(tcp.begin(), tcp.begin() + 30)},
  };
  for (const auto& c : cases) {
    tun::GsoWrite gso;
    EXPECT_FALSE(tun::PrepareGsoWrite(c.packet, 1500, gso)) << c.name;
  }
}

}  // namespace
