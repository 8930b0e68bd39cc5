/*
 * Builds a complete error response in memory, ready for a single write, and maps a connection
 * error to one of the two gateway statuses. The body is made first because the head states its
 * length.
 */
#include "vexil/seams/http_error.h"

#include <string>

#include "platform/asio.h"

namespace vexil {
namespace {

std::string_view ReasonOf(HTTPFailure status) {
  switch (status) {
    case HTTPFailure::kBadRequest:
      return "Bad Request";
    case HTTPFailure::kBadGateway:
      return "Bad Gateway";
    case HTTPFailure::kGatewayTimeout:
      return "Gateway Timeout";
  }
  // Reached only by a value that is none of the enumerators.
  return "Error";
}

}  // namespace

HTTPFailure GatewayFailureOf(std::error_code ec) {
  // A timeout can come as asio's own code or as a code of another category that matches the
  // generic condition; both give 504.
  if (ec == asio::error::timed_out || ec == std::errc::timed_out) {
    return HTTPFailure::kGatewayTimeout;
  }
  return HTTPFailure::kBadGateway;
}

std::vector<std::uint8_t> HTTPErrorResponse(HTTPFailure status, std::string_view line) {
  // The line "x" gives "vexil: x" and a newline, so Content-Length is 9.
  const std::string body = "vexil: " + std::string(line) + "\n";
  const int code = static_cast<int>(status);
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + std::string(ReasonOf(status)) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + body.size());
  for (char ch : head) out.push_back(static_cast<std::uint8_t>(ch));
  for (char ch : body) out.push_back(static_cast<std::uint8_t>(ch));
  return out;
}

}  // namespace vexil
