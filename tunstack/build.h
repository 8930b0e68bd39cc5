#pragma once
// Builders of the packets the engine writes to the device: TCP segments built back to front in
// one pooled buffer (the payload is copied once), resets, UDP answers, and IPv4 fragments.
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "tunstack/packets.h"

namespace tunstack {

// The largest payload of a segment without IP or TCP options.
inline constexpr std::size_t kMaxSegmentPayload = kMTU - 20 - 20;
// The largest TCP packet the engine builds: one IPv4 datagram, for a device that segments it.
inline constexpr std::size_t kLargestTCPPacket = 65535;

// Builds p.wire from p.ip and p.tcp, the payload being p.tcp.Payload: the payload goes to the end
// of a pool buffer, the TCP header before it (its checksum over the pseudo-header written just
// before that), and the IPv4 header over the pseudo-header. Afterwards p.tcp.Payload and p.ip.Payload
// are views into p's own buffer (a pool buffer up to 1500 bytes, its own storage beyond). Fails
// when the packet would exceed kLargestTCPPacket.
std::error_code packTCP(tcpPacket& p);

// A reset answering a segment from src:srcPort to dst:dstPort with sequence number `seq`,
// acknowledgement number `ack` and `payloadLen` bytes of payload; it goes the other way.
TCPPacketPtr rst(const packet::IPv4Address& src, const packet::IPv4Address& dst, std::uint16_t srcPort,
                 std::uint16_t dstPort, std::uint32_t seq, std::uint32_t ack, std::size_t payloadLen);
TCPPacketPtr rstByPacket(const tcpPacket& p);

// A UDP datagram to the application: the first packet, and the further fragments when the
// payload does not fit one 1500-byte packet.
struct UDPResponse {
  UDPPacketPtr packet;
  std::vector<IPPacketPtr> fragments;

  // The packets in the order they go to the device; the response is left empty.
  std::vector<OutPacket> TakePackets();
};

// The largest UDP payload of one IPv4 datagram.
inline constexpr std::size_t kMaxUDPPayload = 0xFFFF - 20 - 8;

// `payload` from remoteIP:remotePort to localIP:localPort. Up to 1472 bytes it is one packet at
// the end of a pool buffer; beyond that the first packet carries the UDP header (its length and
// checksum those of the whole payload) and the first 1472 bytes with more-fragments set, and
// the rest follow as fragments from offset 185 on. Fails for a payload past kMaxUDPPayload.
std::error_code responsePacket(const packet::IPv4Address& localIP, const packet::IPv4Address& remoteIP,
                               std::uint16_t localPort, std::uint16_t remotePort,
                               std::span<const std::uint8_t> payload, UDPResponse& out);

// Splits `data` into fragments of at most 1480 bytes with the identification, TTL, protocol and
// addresses of `ip`, the first at `offset` (in 8-byte units); each in a pool buffer.
std::error_code genFragments(const packet::IPv4& ip, std::uint16_t offset,
                             std::span<const std::uint8_t> data, std::vector<IPPacketPtr>& out);

}  // namespace tunstack
