#pragma once
// Resolving "host:port" texts. An IP host is taken as it is; a name is looked up on a small
// pool of resolver threads so that no loop thread blocks and one slow name does not hold up
// the others. An empty host means every local address (for listening).
#include <string_view>

#include "platform/asio.h"

namespace platform {

Task<std::error_code> ResolveTCP(std::string_view address, tcp::endpoint& out);
Task<std::error_code> ResolveUDP(std::string_view address, udp::endpoint& out);

// Looks a host name up; IPv4 answers come first, as most peers expect.
Task<std::error_code> LookupHost(std::string_view host, std::vector<asio::ip::address>& out);

}  // namespace platform
