/*
 * Turns raw address and port fields into text, checking lengths before it reads any byte.
 */
#include "socks5/message_address.h"

#include <algorithm>
#include <optional>

#include "platform/asio.h"
#include "platform/hostport.h"
#include "socks5/address.h"

namespace socks5 {
namespace {

std::optional<std::string> IPHost(std::span<const std::uint8_t> addr) {
  if (addr.size() == 4) {
    asio::ip::address_v4::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return platform::IPText(asio::ip::address_v4(b));
  }
  if (addr.size() == 16) {
    asio::ip::address_v6::bytes_type b;
    std::copy(addr.begin(), addr.end(), b.begin());
    return platform::IPText(asio::ip::address_v6(b));
  }
  return std::nullopt;
}

}  // namespace

std::string MessageAddress(std::uint8_t atyp, std::span<const std::uint8_t> addr,
                           std::span<const std::uint8_t> port) {
  if (port.size() < 2) return {};
  std::string host;
  if (atyp == ATYPDomain) {
    if (addr.empty()) return {};
    // The span's length decides where the name ends, not the value of the length byte: 3 'a' 'b'
    // 'c' gives "abc".
    host.assign(addr.begin() + 1, addr.end());
  } else {
    auto ip = IPHost(addr);
    if (!ip) return {};
    host = std::move(*ip);
  }
  // Port bytes 0x01 0xBB give 1 * 256 + 187 = 443.
  return platform::JoinHostPort(host, std::to_string((unsigned(port[0]) << 8) | port[1]));
}

}  // namespace socks5
