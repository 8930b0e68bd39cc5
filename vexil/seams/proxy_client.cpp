/*
 * Runs one of two local fronts over a newly made upstream. The SOCKS5 front runs on Server; the
 * HTTP front has its own listeners but borrows Server's address and timeouts, so Init must have
 * succeeded before either starts.
 */
#include "vexil/seams/proxy_client.h"

#include "vexil/seams/http_front.h"
#include "vexil/seams/socks5_front.h"

namespace vexil {

using platform::Task;

Task<std::error_code> ProxyClient::Init(std::string addr, std::string ip, int tcpTimeout,
                                        int tcpDeadline, int udpDeadline, int udpSessionTime) {
  UDPDeadline = udpDeadline;
  return socks5::Server::NewClassicServer(std::move(addr), std::move(ip), "", "", tcpTimeout,
                                          tcpDeadline, udpDeadline, udpSessionTime, Server);
}

Task<std::error_code> ProxyClient::ListenAndServe() {
  // The hook is read here, when the front starts, so one installed later is not picked up by this
  // handler.
  return Server->Run(std::make_shared<UpstreamHandler>(MakeUpstream(), Socks5Middleman));
}

Task<std::error_code> ProxyClient::ListenAndServeHTTP() {
  return vexil::ListenAndServeHTTP(http_listeners_, Server->TCPAddr, Server->TCPTimeout,
                                   Server->TCPDeadline, HTTPMiddleman, MakeUpstream());
}

std::error_code ProxyClient::Shutdown() {
  // Nothing records which front was started, so both are stopped.
  http_listeners_->Stop();
  return Server->Stop();
}

}  // namespace vexil
