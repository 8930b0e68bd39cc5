#pragma once
// The little HTTP/1.1 the debug endpoint speaks: one request head in, one response out, then
// the connection closes.
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace cli {

// Request heads larger than this are refused.
inline constexpr std::size_t kMaxRequestHead = 8192;

struct HTTPRequest {
  std::string method;
  std::string path;   // the target before any "?"
  std::string query;  // after the "?", without it
};

struct HTTPResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the standard ones
};

// The length of the head at the start of `data` (through the blank line, CR LF or bare LF),
// or npos while it is incomplete.
std::size_t HeadEnd(std::string_view data);

// Reads the request line "METHOD target HTTP/1.x" of a head; header lines are not needed.
std::error_code ParseRequestHead(std::string_view head, HTTPRequest& out);

// The value of `key` in a query "a=1&b=2", or empty.
std::string QueryValue(std::string_view query, std::string_view key);

// Status line, headers (with Content-Length and "Connection: close") and, unless it answers
// a HEAD request, the body.
std::string FormatResponse(const HTTPResponse& response, bool with_body);

// A plain-text response of the given status, its reason phrase as the body.
HTTPResponse TextStatus(int status);

}  // namespace cli
