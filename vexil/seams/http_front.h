#pragma once
// The HTTP proxy front of the clients: reads a request head, picks the destination (the target
// of a CONNECT, the host of a plain request's URL), answers a CONNECT or passes the head on,
// then relays. What lies upstream (a native stream, or a stream or Shadowsocks connection) is
// behind the Upstream seam.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/conn.h"
#include "platform/listeners.h"
#include "plugin/plugin.h"
#include "vexil/seams/upstream.h"

namespace vexil {

inline constexpr std::size_t kHTTPHeadRead = 1024;
inline constexpr std::size_t kHTTPHeadLimit = 2100;
inline constexpr std::string_view kConnectEstablished =
    "HTTP/1.1 200 Connection established\r\n\r\n";

// Collects a request head in reads of 1024 bytes until the buffer holds CR LF CR LF. A buffer
// past 2100 bytes without it is "HTTP header too long"; the marker test comes first, so a head
// that ends within the read crossing the limit is accepted. Bytes after the marker stay.
platform::Task<std::error_code> ReadHTTPHead(platform::Conn& c, std::vector<std::uint8_t>& buffer);

// The method and destination of a collected head: a CONNECT's target as it stands, otherwise
// host:port of the target URL (port 80 when it names none). A line without two spaces is
// "Invalid Request".
std::error_code ParseHTTPHead(std::span<const std::uint8_t> buffer, std::string& method,
                              std::string& destination);

// Serves one accepted connection of the front through `upstream`.
platform::Task<std::error_code> HTTPHandle(platform::Conn& c, plugin::HTTPMiddleman* hook,
                                           const Upstream& upstream);

// Listens on `address` through `listeners` and serves each connection; returns when accepting
// fails or the listeners are stopped.
platform::Task<std::error_code> ListenAndServeHTTP(std::shared_ptr<platform::Listeners> listeners,
                                                   platform::tcp::endpoint address, int tcpTimeout,
                                                   int tcpDeadline,
                                                   std::shared_ptr<plugin::HTTPMiddleman> hook,
                                                   std::shared_ptr<const Upstream> upstream);

}  // namespace vexil
