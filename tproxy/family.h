#pragma once
// The address family of a new transparent socket and its addresses in that family.
#include <netinet/in.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string_view>
#include <system_error>

#include "platform/asio.h"
#include "platform/hostport.h"

namespace tproxy {

// A network that ends in "4" or "6" says it; otherwise AF_INET6 when any of the addresses is
// IPv6 proper, AF_INET when all are IPv4 (an IPv4-mapped IPv6 address counts as IPv4).
int SocketFamily(std::string_view network, std::initializer_list<asio::ip::address> addresses);

// `endpoint` in `family`: IPv4 as such or IPv4-mapped; an IPv6 address keeps its scope id (0
// when it has no zone). An IPv6 address has no IPv4 form.
template <typename Endpoint>
std::error_code InFamily(const Endpoint& endpoint, int family, Endpoint& out) {
  asio::ip::address ip = platform::Unmap(endpoint.address());
  if (family == AF_INET) {
    if (!ip.is_v4()) return std::make_error_code(std::errc::address_family_not_supported);
    out = Endpoint(ip, endpoint.port());
    return {};
  }
  if (ip.is_v4()) ip = asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4());
  out = Endpoint(ip, endpoint.port());
  return {};
}

}  // namespace tproxy
