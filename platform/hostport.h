#pragma once
// Text forms of addresses: host:port splitting and joining, IP text.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/asio.h"

namespace platform {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port" at the last colon. A missing port, an unbracketed
// IPv6 host or an unclosed bracket is an error.
std::error_code SplitHostPort(std::string_view text, HostPort& out);
// A port as every address of the command line and the resolver takes it: a decimal number
// from 0 to 65535 and nothing else, never a service name and never cut to 16 bits.
std::error_code ParsePort(std::string_view text, unsigned short& out);
// Joins host and port with a colon; a host that contains a colon is put in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

// The host as an IP address, when it is one (no name resolution).
std::optional<asio::ip::address> ParseIP(std::string_view host);

// Usual text of an IP address; an IPv4-mapped IPv6 address is shown as a dotted quad.
std::string IPText(const asio::ip::address& address);
// "ip:port", the IP as IPText, in brackets when it holds a colon.
std::string EndpointText(const asio::ip::address& address, unsigned short port);
template <typename Endpoint>
std::string EndpointText(const Endpoint& endpoint) {
  return EndpointText(endpoint.address(), endpoint.port());
}

// An IPv4-mapped IPv6 address as plain IPv4; any other address unchanged.
asio::ip::address Unmap(const asio::ip::address& address);

}  // namespace platform
