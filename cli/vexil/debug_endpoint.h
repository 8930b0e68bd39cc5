#pragma once
// The debug endpoint: an HTTP server with diagnostic pages under /debug/pprof/ and the
// metrics under /metrics.
#include <string>
#include <vector>

namespace cli {

// Starts serving the debug pages on `address` ("host:port"; ":6060" is every interface) as a
// task of its own on the process loop, and switches on the tracing: one line per connection
// and per UDP exchange, and the SOCKS5 messages. `masked_cmdline` is what the cmdline page
// shows: the caller masks its passwords. When the address cannot be
// opened, or accepting fails, the error is logged once and the process runs on without the
// endpoint.
void enableDebug(const std::string& address, std::vector<std::string> masked_cmdline);

}  // namespace cli
