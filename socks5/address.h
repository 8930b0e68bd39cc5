#pragma once
// The SOCKS5 address encoding: a type byte (1 IPv4, 3 domain name, 4 IPv6), the address bytes
// (for a name: a length byte and the name) and a two-byte big-endian port.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

namespace socks5 {

inline constexpr std::uint8_t ATYPIPv4 = 1;
inline constexpr std::uint8_t ATYPDomain = 3;
inline constexpr std::uint8_t ATYPIPv6 = 4;

struct AddressBytes {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> addr;  // for a name: the length byte, then the name
  std::uint8_t port[2] = {0, 0};
};

// Encodes "host:port" without resolving the host. A text that does not split into host and
// port is an error, and so is an empty host or a name longer than 255 bytes; a port that is
// not a number gives port 0.
std::error_code ParseAddress(std::string_view text, AddressBytes& out);

// Encodes an IP address and port as they are (an IPv4-mapped IPv6 address as IPv4): the bytes
// that ParseAddress gives for the endpoint's text, without making and reading that text.
AddressBytes AddressOf(const asio::ip::address& ip, unsigned short port);
template <typename Endpoint>
AddressBytes AddressOf(const Endpoint& endpoint) {
  return AddressOf(endpoint.address(), endpoint.port());
}

// The longest block of an IP address: type, 16 address bytes, port.
inline constexpr std::size_t kMaxIPBlock = 1 + 16 + 2;
// Writes the block of an IP address and port (type, address, port; an IPv4-mapped address as
// IPv4) into `out`, which has room for kMaxIPBlock bytes; returns its length.
std::size_t PutAddress(const asio::ip::address& ip, unsigned short port, std::uint8_t* out);

// The text host:port of an encoded address; see the notes in the implementation for the
// shapes that give an empty text.
std::string ToAddress(std::uint8_t type, std::span<const std::uint8_t> addr,
                      std::span<const std::uint8_t> port);

// Appends type, address and port to `out` (the address block of a native frame or packet).
void AppendAddress(const AddressBytes& a, std::vector<std::uint8_t>& out);

}  // namespace socks5
