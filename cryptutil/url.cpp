#include "cryptutil/url.h"

#include <cctype>
#include <cstring>

#include "cryptutil/errors.h"

namespace cryptutil {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Characters a host may hold as they stand: letters, digits, the sub-delimiters and brackets,
// and every non-ASCII byte (internationalised names); '%' only as a %XX escape.
std::error_code CheckHostCharacters(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (static_cast<unsigned char>(c) >= 0x80 || IsAlpha(c) || IsDigit(c)) continue;
    if (c == '%') {
      if (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2]))
        return Errc::kURLBadHostCharacter;
      i += 2;
      continue;
    }
    if (std::strchr("!$&'()*+,;=:[]<>\"-_.~", c) == nullptr || c == '\0')
      return Errc::kURLBadHostCharacter;
  }
  return {};
}

// Splits off "scheme:" when the text starts with one; an empty scheme before ':' is an error.
std::error_code SplitScheme(std::string_view& rest, std::string_view& scheme) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Errc::kURLMissingScheme;
      scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
    }
    return {};
  }
  return {};
}

// Checks the host[:port] of an authority and returns the host name length (port excluded).
std::error_code CheckHostPort(std::string_view host, std::size_t& name_size) {
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return Errc::kURLMissingBracket;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Errc::kURLBadPort;
    name_size = close + 1;
    port = after.empty() ? after : after.substr(1);
  } else {
    std::size_t colon = host.rfind(':');
    name_size = colon == std::string_view::npos ? host.size() : colon;
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
  }
  if (!AllDigits(port)) return Errc::kURLBadPort;
  if (name_size == 0 || (name_size == 2 && host.front() == '[')) return Errc::kURLMissingHost;
  return CheckHostCharacters(host.substr(0, name_size));
}

// The authority's host[:port] of a URL, or empty when it has none.
std::error_code ExtractHost(std::string_view text, std::string_view& host) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Errc::kURLControlCharacter;
  std::string_view rest = text.substr(0, text.find('#'));
  std::string_view scheme;
  if (auto ec = SplitScheme(rest, scheme)) return ec;
  rest = rest.substr(0, rest.find('?'));
  host = {};
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::size_t at = authority.rfind('@');
  host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return {};
}

}  // namespace

std::error_code GetAddressFromURL(std::string_view text, std::string& address) {
  std::string_view host;
  if (auto ec = ExtractHost(text, host)) return ec;
  std::size_t name_size = 0;
  if (auto ec = CheckHostPort(host, name_size)) return ec;
  if (HasPort(host)) {
    address = std::string(host);
  } else {
    // No port, or an empty one ("host:"): the HTTP default.
    address = std::string(host.substr(0, name_size)) + ":80";
  }
  return {};
}

bool HasPort(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || text[colon - 1] == '\n') return false;
  std::string_view port = text.substr(colon + 1);
  return !port.empty() && AllDigits(port);
}

}  // namespace cryptutil
