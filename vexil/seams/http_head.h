#pragma once
// What the HTTP front sends upstream for a plain (non-CONNECT) request. The front carries one
// request per proxy connection, so the head it forwards asks the origin to close after its
// reply; the origin gets the target in origin-form, as HTTP/1.1 requires between a client and
// an origin; the headers meant for the proxy stay with the proxy.
#include <cstdint>
#include <span>
#include <vector>

namespace vexil {

// `buffer` holds a whole head (ending in CR LF CR LF) and whatever followed it. Returns the head
// with its target in origin-form ("http://host:port/path?q" becomes "/path?q"), without its
// Connection, Proxy-Connection and Proxy-Authorization headers, with "Connection: close"
// added; the bytes after the head follow unchanged.
std::vector<std::uint8_t> ForwardedRequest(std::span<const std::uint8_t> buffer);

}  // namespace vexil
