#pragma once
// The answers the HTTP fronts give for a failure they know of before any byte of the site's
// reply: a status and a one-line body that names the hop ("vexil: server 127.0.0.1:9999 ...").
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexil {

enum class HTTPFailure { kBadRequest = 400, kBadGateway = 502, kGatewayTimeout = 504 };

// 504 for a hop that timed out, 502 for any other failure to reach it.
HTTPFailure GatewayFailureOf(std::error_code ec);

// A whole response: status line, a text/plain body of `line` and a newline, and
// "Connection: close".
std::vector<std::uint8_t> HTTPErrorResponse(HTTPFailure status, std::string_view line);

}  // namespace vexil
