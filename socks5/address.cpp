#include "socks5/address.h"

#include <algorithm>
#include <array>

#include "platform/hostport.h"
#include "socks5/errors.h"

namespace socks5 {
namespace {
void PutPort(std::uint64_t port, AddressBytes& out) {
  out.port[0] = static_cast<std::uint8_t>(port >> 8);
  out.port[1] = static_cast<std::uint8_t>(port);
}
}  // namespace

std::size_t PutAddress(const asio::ip::address& ip, unsigned short port, std::uint8_t* out) {
  auto unmapped = platform::Unmap(ip);
  std::uint8_t* at = out;
  if (unmapped.is_v4()) {
    auto bytes = unmapped.to_v4().to_bytes();
    *at++ = ATYPIPv4;
    at = std::copy(bytes.begin(), bytes.end(), at);
  } else {
    auto bytes = unmapped.to_v6().to_bytes();
    *at++ = ATYPIPv6;
    at = std::copy(bytes.begin(), bytes.end(), at);
  }
  *at++ = static_cast<std::uint8_t>(port >> 8);
  *at++ = static_cast<std::uint8_t>(port);
  return std::size_t(at - out);
}

AddressBytes AddressOf(const asio::ip::address& ip, unsigned short port) {
  AddressBytes out;
  auto unmapped = platform::Unmap(ip);
  if (unmapped.is_v4()) {
    auto bytes = unmapped.to_v4().to_bytes();
    out.type = ATYPIPv4;
    out.addr.assign(bytes.begin(), bytes.end());
  } else {
    auto bytes = unmapped.to_v6().to_bytes();
    out.type = ATYPIPv6;
    out.addr.assign(bytes.begin(), bytes.end());
  }
  PutPort(port, out);
  return out;
}

std::error_code ParseAddress(std::string_view text, AddressBytes& out) {
  platform::HostPort hp;
  if (auto ec = platform::SplitHostPort(text, hp)) return ec;
  // A port text that is not a number counts as 0; only the low 16 bits of a number are used.
  std::uint64_t port = 0;
  for (char c : hp.port) {
    if (c < '0' || c > '9') {
      port = 0;
      break;
    }
    port = port * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (auto ip = platform::ParseIP(hp.host)) {
    out = AddressOf(*ip, static_cast<unsigned short>(port));
    return {};
  }
  // An empty name would have the far side dial its own machine; a longer one than its length
  // byte counts would reach it cut, with the rest of the name taken as data.
  if (hp.host.empty()) return make_error_code(Errc::kNoHost);
  if (hp.host.size() > 255) return make_error_code(Errc::kHostTooLong);
  out.type = ATYPDomain;
  out.addr.clear();
  out.addr.reserve(hp.host.size() + 1);
  out.addr.push_back(static_cast<std::uint8_t>(hp.host.size()));
  out.addr.insert(out.addr.end(), hp.host.begin(), hp.host.end());
  PutPort(port, out);
  return {};
}

std::string ToAddress(std::uint8_t type, std::span<const std::uint8_t> addr,
                      std::span<const std::uint8_t> port) {
  std::string host;
  if (type == ATYPIPv4 || type == ATYPIPv6) {
    // Either length reads as an IP address whatever the type says; any other length is no
    // address at all (never an empty host, which would name this machine).
    if (addr.size() == 4) {
      std::array<unsigned char, 4> b{addr[0], addr[1], addr[2], addr[3]};
      host = platform::IPText(asio::ip::address_v4(b));
    } else if (addr.size() == 16) {
      std::array<unsigned char, 16> b{};
      std::copy(addr.begin(), addr.end(), b.begin());
      host = platform::IPText(asio::ip::address_v6(b));
    } else {
      return {};
    }
  } else if (type == ATYPDomain) {
    // The length byte must be covered by what follows it; otherwise there is no address.
    if (addr.empty() || addr.size() < static_cast<std::size_t>(addr[0]) + 1) return {};
    host.assign(addr.begin() + 1, addr.end());
    if (host.empty()) return {};  // an empty name would be the far side's own machine
  }
  unsigned value = port.size() >= 2 ? (unsigned(port[0]) << 8) | port[1] : 0;
  return platform::JoinHostPort(host, std::to_string(value));
}

void AppendAddress(const AddressBytes& a, std::vector<std::uint8_t>& out) {
  out.push_back(a.type);
  out.insert(out.end(), a.addr.begin(), a.addr.end());
  out.push_back(a.port[0]);
  out.push_back(a.port[1]);
}

}  // namespace socks5
