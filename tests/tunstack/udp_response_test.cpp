// Answers to the application's UDP datagrams: one packet up to 1472 bytes of payload, a first
// packet and fragments beyond, the checksum over all the data.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tunstack/build.h"
#include "tunstack/errors.h"
#include "tunstack/fragments.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr packet::IPv4Address kApp = {10, 9, 9, 2};
constexpr packet::IPv4Address kRemote = {8, 8, 8, 8};

Bytes Payload(std::size_t size) {
  Bytes b(size);
  // The bytes repeat only every 256 positions, and a full fragment carries 1480 bytes, which is
  // not a multiple of 256, so a fragment put back in the wrong place changes the payload and fails
  // the comparison.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

struct Sent {
  packet::IPv4 ip;
  Bytes wire;
};

// Every packet of the response in the order it goes to the device, parsed.
std::vector<Sent> Packets(const tunstack::UDPResponse& r) {
  std::vector<Sent> out;
  auto add = [&](std::span<const std::uint8_t> wire) {
    Sent s{{}, Bytes(wire.begin(), wire.end())};
    EXPECT_FALSE(packet::ParseIPv4(s.wire, s.ip));
    // Moving the vector hands over its buffer, so a view that parsing took into s.wire still
    // points at the same bytes.
    out.push_back(std::move(s));
  };
  add(r.packet->wire);
  for (const auto& f : r.fragments) add(f->wire);
  return out;
}

// The datagram the application's kernel sees: reassembled, its UDP checksum verified.
void ExpectDatagram(const std::vector<Sent>& packets, const Bytes& payload) {
  // The table and `whole` live until the end of the function because `wire` is only a view into
  // the reassembled packet.
  tunstack::FragmentTable table;
  tunstack::IPPacketPtr whole;
  packet::IPv4 ip;
  std::span<const std::uint8_t> wire;
  if (packets.size() == 1) {
    ip = packets[0].ip;
    wire = packets[0].wire;
  } else {
    // Each call overwrites `whole`, so the check below passes only if the last fragment is the one
    // that completes the datagram.
    for (const auto& p : packets) whole = table.procFragment(p.ip, p.wire);
    ASSERT_TRUE(whole);
    ip = whole->ip;
    wire = whole->wire;
  }
  // Summed with its stored checksum included, an intact header gives 0; the UDP check at the end
  // works the same way over the pseudo header and the datagram.
  ASSERT_EQ(packet::Checksum({wire.first(20)}), 0);
  EXPECT_EQ(ip.SrcIP, kRemote);
  EXPECT_EQ(ip.DstIP, kApp);
  EXPECT_EQ(ip.Protocol, packet::kProtocolUDP);
  EXPECT_EQ(ip.TTL, 64);
  packet::UDP udp;
  ASSERT_FALSE(packet::ParseUDP(ip.Payload, udp));
  EXPECT_EQ(udp.SrcPort, 53);
  EXPECT_EQ(udp.DstPort, 40000);
  EXPECT_EQ(udp.Length, payload.size() + 8);
  EXPECT_EQ(Bytes(udp.Payload.begin(), udp.Payload.end()), payload);
  std::array<std::uint8_t, packet::kPseudoHeaderSize> pseudo{};
  ASSERT_FALSE(ip.PseudoHeader(pseudo, packet::kProtocolUDP, static_cast<std::uint16_t>(ip.Payload.size())));
  EXPECT_EQ(packet::Checksum({pseudo, ip.Payload}), 0);
}

TEST(ResponsePacket, SizesAndFragments) {
  struct Case {
    std::size_t payload;
    std::vector<std::size_t> sizes;  // of each packet on the wire
    std::vector<std::uint16_t> offsets;
    std::vector<std::uint8_t> flags;
  };
  // With 28 bytes of headers, 1472 fills a 1500-byte packet. One byte more leaves 1481 bytes after
  // the IPv4 header: 1480 go first and 1 follows in a 21-byte packet at offset 1480 / 8 = 185. For
  // 4000, 4008 splits into 1480 + 1480 + 1048. Flag 1 marks that more fragments follow.
  const Case cases[] = {
      {0, {28}, {0}, {0}},
      {1472, {1500}, {0}, {0}},
      {1473, {1500, 21}, {0, 185}, {1, 0}},
      {4000, {1500, 1500, 1068}, {0, 185, 370}, {1, 1, 0}},
      {tunstack::kMaxUDPPayload, {}, {}, {}},  // sizes checked by the datagram alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Bytes payload = Payload(c.payload);
    tunstack::UDPResponse r;
    ASSERT_FALSE(tunstack::responsePacket(kApp, kRemote, 40000, 53, payload, r));
    auto packets = Packets(r);
    // An empty `sizes` skips this loop, packet count included, and leaves the case to
    // ExpectDatagram.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      ASSERT_EQ(packets.size(), c.sizes.size());
      EXPECT_EQ(packets[i].wire.size(), c.sizes[i]) << i;
      EXPECT_EQ(packets[i].ip.FragOffset, c.offsets[i]) << i;
      EXPECT_EQ(packets[i].ip.Flags, c.flags[i]) << i;
      EXPECT_EQ(packets[i].ip.Id, packets[0].ip.Id) << i;
    }
    ExpectDatagram(packets, payload);
  }
}

TEST(ResponsePacket, TheFirstOfAFragmentedAnswerNamesTheWholeLength) {
  Bytes payload = Payload(4000);
  tunstack::UDPResponse r;
  ASSERT_FALSE(tunstack::responsePacket(kApp, kRemote, 40000, 53, payload, r));
  packet::UDP udp;
  ASSERT_FALSE(packet::ParseUDP(r.packet->ip.Payload, udp));
  // 4000 + 8, although this packet holds only the first 1480 of those bytes.
  EXPECT_EQ(udp.Length, 4008);
  EXPECT_EQ(r.packet->ip.Length, 1500);
  // data of 1480 and 1048 bytes after the first packet
  ASSERT_EQ(r.fragments.size(), 2u);
  EXPECT_EQ(r.fragments[0]->ip.Payload.size(), 1480u);
  EXPECT_EQ(r.fragments[1]->ip.Payload.size(), 1048u);
  auto order = r.TakePackets();
  EXPECT_EQ(order.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<tunstack::UDPPacketPtr>(order[0]));
}

TEST(ResponsePacket, APayloadLargerThanAnIPv4DatagramIsRefused) {
  Bytes payload = Payload(tunstack::kMaxUDPPayload + 1);
  tunstack::UDPResponse r;
  EXPECT_EQ(tunstack::responsePacket(kApp, kRemote, 40000, 53, payload, r), tunstack::Errc::kDatagramTooLarge);
  // A refused payload must leave no packet behind for a caller to send.
  EXPECT_FALSE(r.packet);
}

}  // namespace
