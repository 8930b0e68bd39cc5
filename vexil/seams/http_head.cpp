/*
 * Rewrites the head of a plain request for the origin. ForwardedRequest splits the buffer at the
 * blank line, shortens the target in the request line, copies the headers one by one without those
 * meant for the proxy, then adds its own Connection header and the bytes that followed the head.
 * It works on views into the caller's buffer and copies into a new vector, so the input is left
 * unchanged.
 */
#include "vexil/seams/http_head.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace vexil {
namespace {

constexpr std::string_view kCRLF = "\r\n";
// These must be in lower case: SameName lowers only the received name, not the entry it is
// compared with.
constexpr std::array<std::string_view, 3> kProxyOnly = {"connection", "proxy-connection",
                                                         "proxy-authorization"};

bool SameName(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for a negative char, which a byte above
           // 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

bool ProxyOnly(std::string_view line) {
  std::size_t colon = line.find(':');
  // A line without a colon names no header and is kept.
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::any_of(kProxyOnly.begin(), kProxyOnly.end(),
                     [name](std::string_view h) { return SameName(name, h); });
}

// "http://host:port/path?q" gives "/path?q"; a target without a scheme stays as it is.
std::string_view OriginForm(std::string_view target, std::string& storage) {
  std::size_t scheme = target.find("://");
  if (target.empty() || target[0] == '/' || scheme == std::string_view::npos) return target;
  std::string_view rest = target.substr(scheme + 3);
  std::size_t path = rest.find_first_of("/?#");
  if (path == std::string_view::npos) return "/";
  rest = rest.substr(path);
  if (rest[0] == '/') return rest;
  storage.reserve(rest.size() + 1);
  storage.push_back('/');
  storage.append(rest.begin(), rest.end());
  return storage;
}

void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> ForwardedRequest(std::span<const std::uint8_t> buffer) {
  std::string_view all(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  std::size_t head_end = all.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return {buffer.begin(), buffer.end()};
  // For "GET / HTTP/1.1" with no headers, head_end is 14, `head` is 16 bytes long and `after`
  // starts at 18. Because `head` always ends in CR LF, the line searches below always find an end.
  std::string_view head = all.substr(0, head_end + kCRLF.size());  // every line with its CR LF
  std::string_view after = all.substr(head_end + 2 * kCRLF.size());

  std::vector<std::uint8_t> out;
  // The 2 bytes of the blank line become the 21 of the closing text, so the result is at most 19
  // bytes longer and fits without growing again.
  out.reserve(buffer.size() + 32);
  std::size_t line_end = head.find(kCRLF);
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first = request_line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos) {
    Append(out, request_line);  // not a request line this front could have parsed: left alone
  } else {
    std::string storage;
    Append(out, request_line.substr(0, first + 1));
    Append(out, OriginForm(request_line.substr(first + 1, second - first - 1), storage));
    Append(out, request_line.substr(second));
  }
  Append(out, kCRLF);

  // Kept from line to line, so the continuation of a dropped header goes with it; otherwise it
  // would attach itself to the last header that was kept.
  bool dropping = false;
  for (std::size_t at = line_end + kCRLF.size(); at < head.size();) {
    std::size_t end = head.find(kCRLF, at);
    std::string_view line = head.substr(at, end - at);
    at = end + kCRLF.size();
    // A line starting with white space continues the header before it.
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continuation) dropping = ProxyOnly(line);
    if (dropping) continue;
    Append(out, line);
    Append(out, kCRLF);
  }
  // The client's own Connection headers were dropped above, so this is the only one the origin
  // sees.
  Append(out, "Connection: close\r\n\r\n");
  Append(out, after);
  return out;
}

}  // namespace vexil
