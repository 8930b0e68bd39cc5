/*
 * Converts between SOCKS5 UDP datagrams and UDPRequest records, and resolves a host and port into
 * a NetAddr. Parsing walks one shrinking span over the caller's datagram: the fixed head, the
 * address as measured by HostBytes, the port, and the remainder as Data. Data stays a view, so the
 * datagram must outlive the parsed request, whereas packing builds a buffer of its own.
 */
#include "tunstack/minisocks/udp_request.h"

#include "platform/hostport.h"
#include "platform/resolve.h"
#include "tunstack/minisocks/messages.h"

namespace minisocks {
namespace {

constexpr std::size_t kMinUDPRequest = 9;
constexpr std::size_t kHeadSize = 4;

// The length of the address bytes at the front of `rest` for `type`: 0 when the type is unknown
// (nothing is taken), the whole of `rest` when it is cut short.
std::size_t HostBytes(std::uint8_t type, std::span<const std::uint8_t> rest, bool& complete) {
  std::size_t want = 0;
  complete = true;
  if (type == kAddrIPv4) {
    want = 4;
  } else if (type == kAddrIPv6) {
    want = 16;
  } else if (type == kAddrDomain) {
    // The length byte counts too, so a name of 11 bytes takes 12. Reading rest[0] relies on the
    // size check in ParseUDPRequest, which leaves at least 5 bytes here.
    want = 1 + rest[0];
  } else {
    complete = false;
    return 0;
  }
  if (want > rest.size()) {
    complete = false;
    return rest.size();
  }
  return want;
}

}  // namespace

std::vector<std::uint8_t> PackUDPRequest(const UDPRequest& r) {
  std::vector<std::uint8_t> host;
  if (packSocksHost(r.HostType, r.DstHost, host)) host.clear();
  // The vector starts zeroed, which supplies the two leading zero bytes that are not written
  // below.
  std::vector<std::uint8_t> out(kHeadSize + host.size() + 2 + r.Data.size());
  out[2] = r.Frag;
  out[3] = r.HostType;
  std::uint8_t* at = std::copy(host.begin(), host.end(), out.data() + kHeadSize);
  *at++ = static_cast<std::uint8_t>(r.DstPort >> 8);
  *at++ = static_cast<std::uint8_t>(r.DstPort);
  std::copy(r.Data.begin(), r.Data.end(), at);
  return out;
}

ParsedUDPRequest ParseUDPRequest(std::span<const std::uint8_t> data) {
  if (data.size() < kMinUDPRequest) {
    return {Error(Errc::kShortUDPRequest, static_cast<std::uint32_t>(data.size())), {}};
  }
  ParsedUDPRequest out;
  UDPRequest& r = out.request;
  r.Frag = data[2];
  r.HostType = data[3];
  std::span<const std::uint8_t> rest = data.subspan(kHeadSize);
  bool complete = false;
  std::size_t taken = HostBytes(r.HostType, rest, complete);
  if (complete) {
    auto bytes = rest.first(taken);
    r.DstHost = HostText(r.HostType, r.HostType == kAddrDomain ? bytes.subspan(1) : bytes);
  }
  // For an IPv4 address in a 12-byte datagram, rest shrinks from 8 bytes to 4: two for the port
  // and two for Data. An address cut short takes everything, so the port stays 0.
  rest = rest.subspan(taken);
  if (rest.size() >= 2) {
    r.DstPort = static_cast<std::uint16_t>(rest[0] << 8 | rest[1]);
    r.Data = rest.subspan(2);
  } else {
    r.Data = rest.subspan(rest.size());  // a port cut short takes what is left
  }
  return out;
}

std::string NetAddr::String() const { return platform::EndpointText(IP, Port); }

// The strings are taken by value so that they live in the coroutine across the awaits.
platform::Task<std::optional<NetAddr>> SocksAddrToNetAddr(std::string network, std::string host,
                                                          std::uint16_t port) {
  std::string address = platform::JoinHostPort(host, std::to_string(port));
  if (network == "tcp") {
    platform::tcp::endpoint e;
    if (co_await platform::ResolveTCP(address, e)) co_return std::nullopt;
    co_return NetAddr{network, e.address(), e.port()};
  }
  if (network == "udp") {
    platform::udp::endpoint e;
    if (co_await platform::ResolveUDP(address, e)) co_return std::nullopt;
    co_return NetAddr{network, e.address(), e.port()};
  }
  co_return std::nullopt;
}

}  // namespace minisocks
