#pragma once
// The identifier of a flow: "10.9.9.2|51000|203.0.113.7|443", the local application's address
// and port first.
#include <cstdint>
#include <string>

#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/udp.h"

namespace tunstack {

// "a.b.c.d"
std::string dottedIP(const packet::IPv4Address& ip);

std::string connID(const packet::IPv4Address& src, std::uint16_t srcPort,
                   const packet::IPv4Address& dst, std::uint16_t dstPort);

template <typename Transport>
std::string tcpConnID(const packet::IPv4& ip, const Transport& t) {
  return connID(ip.SrcIP, t.SrcPort, ip.DstIP, t.DstPort);
}
inline std::string udpConnID(const packet::IPv4& ip, const packet::UDP& udp) { return tcpConnID(ip, udp); }

}  // namespace tunstack
