/*
 * Prepares a port service's way to the native server: InitNative resolves the addresses and keeps
 * the password, and Prepare later turns them into the upstream.
 */
#include "vexil/forward/native_port_service.h"

#include "platform/hostport.h"
#include "platform/resolve.h"

namespace vexil {

platform::Task<std::error_code> NativePortService::InitNative(const std::string& listen,
                                                              const std::string& server,
                                                              std::string password,
                                                              int tcpTimeout, int tcpDeadline,
                                                              int udpDeadline) {
  // The first failure ends the setup, so the password is stored only when all addresses have
  // resolved.
  if (auto ec = co_await Init(listen, tcpTimeout, tcpDeadline, udpDeadline)) co_return ec;
  if (auto ec = co_await platform::ResolveTCP(server, RemoteTCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(server, RemoteUDPAddr)) co_return ec;
  Password = std::move(password);
  co_return std::error_code{};
}

// Must follow InitNative. The resolved endpoint is written back as text, so dialling needs no
// second name lookup, and the token getter is taken as it stands now.
void NativePortService::Prepare() {
  upstream_ = std::make_shared<const NativeUpstream>(
      NativeSettings{.RemoteAddr = platform::EndpointText(RemoteTCPAddr),
                     .Password = Password,
                     .TCPTimeout = TCPTimeout,
                     .TCPDeadline = TCPDeadline,
                     .TokenGetter = TokenGetter});
}

}  // namespace vexil
