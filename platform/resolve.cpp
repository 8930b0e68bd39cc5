#include "platform/resolve.h"

#include "platform/error_context.h"
#include "platform/errors.h"
#include "platform/hostport.h"
#include "platform/resolver.h"

namespace platform {
namespace {

template <typename Endpoint>
Task<std::error_code> Resolve(std::string_view address, Endpoint& out) {
  HostPort hp;
  if (auto ec = SplitHostPort(address, hp)) co_return ec;
  // Only a number: the system's service lookup would also read "96537" as a port, cut to its
  // low 16 bits (31001).
  unsigned short port = 0;
  if (auto ec = ParsePort(hp.port, port)) co_return ec;
  // The system would read the name only up to its first NUL: another name than the one a hook
  // or a check saw.
  if (hp.host.find('\0') != std::string::npos) co_return Errc::kNulInName;
  if (hp.host.empty()) {
    out = Endpoint(asio::ip::address_v6::any(), port);
    co_return std::error_code{};
  }
  if (auto ip = ParseIP(hp.host)) {
    out = Endpoint(*ip, port);
    co_return std::error_code{};
  }
  std::vector<asio::ip::address> addresses;
  if (auto ec = co_await LookupHost(hp.host, addresses)) {
    co_return WithContext(ec, "lookup " + hp.host);
  }
  out = Endpoint(addresses.front(), port);
  co_return std::error_code{};
}

}  // namespace

Task<std::error_code> LookupHost(std::string_view host, std::vector<asio::ip::address>& out) {
  if (host.find('\0') != std::string_view::npos) co_return Errc::kNulInName;
  co_return co_await ResolveName(std::string(host), out);
}

Task<std::error_code> ResolveTCP(std::string_view address, tcp::endpoint& out) {
  return Resolve(address, out);
}

Task<std::error_code> ResolveUDP(std::string_view address, udp::endpoint& out) {
  return Resolve(address, out);
}

}  // namespace platform
