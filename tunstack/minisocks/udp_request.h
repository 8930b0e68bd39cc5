#pragma once
// SOCKS5 UDP datagram headers, and the resolution of a reply's address.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/asio.h"
#include "tunstack/minisocks/errors.h"

namespace minisocks {

struct UDPRequest {
  std::uint8_t Frag = 0;
  std::uint8_t HostType = 0;
  std::string DstHost;
  std::uint16_t DstPort = 0;
  std::span<const std::uint8_t> Data;  // a view into the datagram it was parsed from
};

// 0, 0, Frag, HostType, the packed host, DstPort, then Data. A host that cannot be packed leaves
// the address out.
std::vector<std::uint8_t> PackUDPRequest(const UDPRequest& r);

struct ParsedUDPRequest {
  std::error_code ec;
  UDPRequest request;
};
// A datagram of at least 9 bytes parses; an address or port cut short is left empty or zero,
// and Data is what follows the port.
ParsedUDPRequest ParseUDPRequest(std::span<const std::uint8_t> data);

// A resolved address of network "tcp" or "udp".
struct NetAddr {
  std::string Network;
  asio::ip::address IP;
  std::uint16_t Port = 0;

  platform::tcp::endpoint TCP() const { return {IP, Port}; }
  platform::udp::endpoint UDP() const { return {IP, Port}; }
  std::string String() const;  // host:port, IPv6 in brackets
};
// Nothing for another network or a host that does not resolve.
platform::Task<std::optional<NetAddr>> SocksAddrToNetAddr(std::string network, std::string host,
                                                          std::uint16_t port);

}  // namespace minisocks
