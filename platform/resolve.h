#pragma once
// Resolving "host:port" texts. An IP host is taken as it is; a name is looked up by the
// resolver (platform/resolver.h), which never blocks a loop thread and never lets one slow name
// hold up another. A name holding a NUL byte is refused, and so is a port that is not a number
// from 0 to 65535 (ParsePort). An empty host means every local address (for listening).
#include <string_view>

#include "platform/asio.h"

namespace platform {

Task<std::error_code> ResolveTCP(std::string_view address, tcp::endpoint& out);
Task<std::error_code> ResolveUDP(std::string_view address, udp::endpoint& out);

// Looks a host name up; IPv4 answers come first, as most peers expect.
Task<std::error_code> LookupHost(std::string_view host, std::vector<asio::ip::address>& out);

}  // namespace platform
