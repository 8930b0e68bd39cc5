/*
 * Sets up a local front, SOCKS5 or HTTP, and carries its traffic over one native upstream.
 * NewClient prepares a SOCKS5 server object and the upstream settings; a serving call then builds
 * the upstream from those settings and hands it to the chosen front. The two Run functions differ
 * only in the flag they pass to a shared helper, which builds the client and serves until the
 * front ends.
 */
#include "vexil/client.h"

#include "vexil/http_front.h"
#include "vexil/socks5_front.h"

namespace vexil {

using platform::Task;

Task<std::error_code> Client::NewClient(std::string addr, std::string ip, std::string server,
                                        std::string password, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline, int udpSessionTime,
                                        std::shared_ptr<Client>& out) {
  auto client = std::make_shared<Client>();
  if (auto ec = co_await socks5::Server::NewClassicServer(addr, ip, "", "", tcpTimeout,
                                                          tcpDeadline, udpDeadline,
                                                          udpSessionTime, client->Server)) {
    co_return ec;
  }
  client->Settings.RemoteAddr = std::move(server);
  client->Settings.Password = std::move(password);
  client->Settings.TCPTimeout = tcpTimeout;
  client->Settings.TCPDeadline = tcpDeadline;
  client->UDPDeadline = udpDeadline;
  // The caller's pointer is set only once everything has succeeded; on an error it keeps its
  // former value.
  out = std::move(client);
  co_return std::error_code{};
}

// A plain function, not a coroutine: the upstream and handler are built at the call itself, with
// the token getter and middleman installed by then.
Task<std::error_code> Client::ListenAndServe() {
  auto upstream = std::make_shared<const NativeUpstream>(Settings);
  return Server->Run(std::make_shared<UpstreamHandler>(std::move(upstream), Socks5Middleman));
}

// The SOCKS5 server is not run here; it only lends the listen address NewClient gave it. The
// `vexil::` is needed, since the bare name would find this member instead of the free function.
Task<std::error_code> Client::ListenAndServeHTTP() {
  auto upstream = std::make_shared<const NativeUpstream>(Settings);
  return vexil::ListenAndServeHTTP(http_listeners_, Server->TCPAddr, Settings.TCPTimeout,
                                   Settings.TCPDeadline, HTTPMiddleman, std::move(upstream));
}

// Both fronts are told to stop, so no record of the running one is needed; the result is the
// SOCKS5 server's alone.
std::error_code Client::Shutdown() {
  http_listeners_->Stop();
  return Server->Stop();
}

namespace {

Task<std::error_code> NewClientAndRun(bool http, std::string listen, std::string ip,
                                      std::string server, std::string password, int tcpTimeout,
                                      int tcpDeadline, int udpDeadline, int udpSessionTime) {
  // Held in this coroutine's frame, so the client outlives the serving awaited below.
  std::shared_ptr<Client> client;
  if (auto ec = co_await Client::NewClient(std::move(listen), std::move(ip), std::move(server),
                                           std::move(password), tcpTimeout, tcpDeadline,
                                           udpDeadline, udpSessionTime, client)) {
    co_return ec;
  }
  co_return co_await (http ? client->ListenAndServeHTTP() : client->ListenAndServe());
}

}  // namespace

Task<std::error_code> RunClient(std::string listen, std::string ip, std::string server,
                                std::string password, int tcpTimeout, int tcpDeadline,
                                int udpDeadline, int udpSessionTime) {
  return NewClientAndRun(false, std::move(listen), std::move(ip), std::move(server),
                         std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                         udpSessionTime);
}

// The UDP values still go into building the SOCKS5 server, though the HTTP front is given only the
// TCP ones.
Task<std::error_code> RunClientAsHTTP(std::string listen, std::string ip, std::string server,
                                      std::string password, int tcpTimeout, int tcpDeadline,
                                      int udpDeadline, int udpSessionTime) {
  return NewClientAndRun(true, std::move(listen), std::move(ip), std::move(server),
                         std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                         udpSessionTime);
}

}  // namespace vexil
