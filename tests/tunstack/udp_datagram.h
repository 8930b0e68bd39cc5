#pragma once
// A UDP datagram (header and payload) from ip.SrcIP:src to ip.DstIP:dst with a valid checksum,
// for tests that hand datagrams to the kernel or the engine.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/udp.h"

namespace packettest {

inline std::vector<std::uint8_t> UDPDatagram(const packet::IPv4& ip, std::uint16_t src, std::uint16_t dst,
                                             std::span<const std::uint8_t> payload) {
  packet::UDP udp;
  udp.SrcPort = src;
  udp.DstPort = dst;
  udp.Payload = payload;
  std::vector<std::uint8_t> datagram(packet::kUDPHeader + payload.size());
  std::copy(payload.begin(), payload.end(), datagram.begin() + packet::kUDPHeader);
  std::array<std::uint8_t, packet::kPseudoHeaderSize> pseudo{};
  const packet::Bytes parts[] = {pseudo, packet::Bytes(datagram)};
  if (ip.PseudoHeader(pseudo, packet::kProtocolUDP, static_cast<std::uint16_t>(datagram.size())) ||
      udp.Serialize(std::span(datagram).first(packet::kUDPHeader), parts)) {
    throw std::runtime_error("cannot build the UDP datagram");
  }
  return datagram;
}

}  // namespace packettest
