/*
 * Splits, parses and joins the host and port texts of addresses, and writes IP addresses as text.
 * The parsers report bad input as an Errc and leave their output untouched. EndpointText builds on
 * IPText and JoinHostPort, and IPText on Unmap, so an IPv4 address has one text whether or not it
 * came mapped into IPv6.
 */
#include "platform/hostport.h"

#include <charconv>

#include "platform/errors.h"

namespace platform {

std::error_code SplitHostPort(std::string_view text, HostPort& out) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Errc::kMissingPort;
  std::string_view host;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return Errc::kMissingBracket;
    if (close + 1 == text.size()) return Errc::kMissingPort;
    // "[::1]:80" passes, its "]" being right before the last colon. "[::1]:80:90" has too many
    // colons, and "[::1]80" lacks a port, its last colon being inside the brackets.
    if (close + 1 != colon) {
      // Something between "]" and the last colon: either more colons or stray text.
      return text[close + 1] == ':' ? Errc::kTooManyColons : Errc::kMissingPort;
    }
    host = text.substr(1, close - 1);
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return Errc::kTooManyColons;
    if (host.find_first_of("[]") != std::string_view::npos) return Errc::kMissingBracket;
  }
  out.host.assign(host);
  // May be empty, as for "host:"; ParsePort is what refuses an empty port.
  out.port.assign(text.substr(colon + 1));
  return {};
}

std::error_code ParsePort(std::string_view text, unsigned short& out) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [stop, err] = std::from_chars(text.data(), end, value);
  // from_chars takes no sign or space for an unsigned value and stops at the first non-digit, so
  // "80x" fails on `stop`. The range is checked before the cast, which would turn 65536 into 0.
  if (text.empty() || err != std::errc{} || stop != end || value > 65535) {
    return Errc::kInvalidPort;
  }
  out = static_cast<unsigned short>(value);
  return {};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string text;
  // Three more for the two brackets and the colon.
  text.reserve(host.size() + port.size() + 3);
  if (host.find(':') != std::string_view::npos) {
    text.push_back('[');
    text.append(host);
    text.push_back(']');
  } else {
    text.append(host);
  }
  text.push_back(':');
  text.append(port);
  return text;
}

std::optional<asio::ip::address> ParseIP(std::string_view host) {
  std::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

asio::ip::address Unmap(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

namespace {

// The library's text of an IPv4 address comes from inet_ntop, which formats through sprintf:
// the dearest part of the address texts that every connection makes.
std::string DottedQuad(const asio::ip::address_v4& address) {
  // Enough for four bytes of three digits and three dots, 15 characters; no NUL is written.
  char text[16];
  char* end = text;
  for (unsigned char byte : address.to_bytes()) {
    if (end != text) *end++ = '.';
    unsigned value = byte;
    // Leading zeros are left out but inner ones kept: 205 gives 2, 0 and 5, while 7 gives only its
    // last digit.
    if (value >= 100) *end++ = char('0' + value / 100);
    if (value >= 10) *end++ = char('0' + value / 10 % 10);
    *end++ = char('0' + value % 10);
  }
  return std::string(text, end);
}

}  // namespace

std::string IPText(const asio::ip::address& address) {
  asio::ip::address plain = Unmap(address);
  return plain.is_v4() ? DottedQuad(plain.to_v4()) : plain.to_string();
}

std::string EndpointText(const asio::ip::address& address, unsigned short port) {
  return JoinHostPort(IPText(address), std::to_string(port));
}

}  // namespace platform
