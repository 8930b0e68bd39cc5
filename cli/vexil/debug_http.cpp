/*
 * Turns request bytes into a method, path and query, and a response record into the bytes to send,
 * without any I/O of its own. The caller gathers data until HeadEnd finds a blank line and only
 * then parses. Paths and query values are not percent-decoded.
 */
#include "cli/vexil/debug_http.h"

#include "cli/vexil/errors.h"

namespace cli {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // A status without a case above gets this phrase, so a new one needs its own case.
    default: return "Internal Server Error";
  }
}

}  // namespace

std::size_t HeadEnd(std::string_view data) {
  std::size_t crlf = data.find("\r\n\r\n");
  std::size_t lf = data.find("\n\n");
  // The earlier blank line wins, whichever form it has: "a\n\nb\r\n\r\n" gives 3, the end of the
  // bare LF pair.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
    return crlf + 4;
  }
  return lf == std::string_view::npos ? lf : lf + 2;
}

std::error_code ParseRequestHead(std::string_view head, HTTPRequest& out) {
  std::string_view line = head.substr(0, head.find('\n'));
  // A CR left in place would make the version nine characters long and fail the size check below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return Errc::kBadRequestLine;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return Errc::kBadRequestLine;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (method.empty() || target.empty() || target.front() != '/' ||
      version.substr(0, 7) != "HTTP/1." || version.size() != 8) {
    return Errc::kBadRequestLine;
  }
  std::size_t question = target.find('?');
  out.method = method;
  out.path = target.substr(0, question);
  out.query = question == std::string_view::npos ? "" : target.substr(question + 1);
  return {};
}

std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    // The first match wins, so "a=1&a=2" gives "1" for "a". Without "=" the whole pair is the key
    // and its value is empty.
    if (pair.substr(0, eq) == key) {
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

std::string FormatResponse(const HTTPResponse& response, bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status);
  out += "\r\nContent-Type: " + response.content_type;
  // Counts the body even when it is left out, so HEAD reports the length GET would send.
  out += "\r\nContent-Length: " + std::to_string(response.body.size());
  out += "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (with_body) out += response.body;
  return out;
}

HTTPResponse TextStatus(int status) {
  HTTPResponse response;
  response.status = status;
  response.body = std::to_string(status) + " " + Reason(status) + "\n";
  return response;
}

}  // namespace cli
