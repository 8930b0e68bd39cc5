#pragma once
// The generic server: a TCP listener and a UDP socket on one address; each accepted stream is
// read by the protocol up to its destination, dialled and relayed; each packet goes through
// the client address's UDP exchange. A protocol is the only thing a server mode brings.
#include <memory>
#include <string>

#include "platform/source_quota.h"
#include "platform/tcp_conn.h"
#include "vexil/seams/port_service.h"
#include "vexil/seams/server_protocol.h"

namespace vexil {

class ProxyServer : public PortService {
 public:
  // Serves one accepted connection; the caller closes it.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c) override;
  // Serves one received packet, opened in place.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                            std::span<std::uint8_t> packet) override;

 protected:
  // The protocol, fixed when serving starts.
  virtual std::shared_ptr<const ServerProtocol> MakeProtocol() const = 0;
  void Prepare() override { protocol_ = MakeProtocol(); }
  // Waits as long as the protocol stays silent before this failure (the connection held, the
  // datagram's buffer released), then logs it.
  platform::Task<void> Failed(std::error_code ec, asio::ip::address source,
                              platform::Conn* conn) override;

 private:
  std::shared_ptr<const ServerProtocol> protocol_;
  // 32 per source address: one sender (one captured packet replayed) never takes the
  // descriptors that other clients need; 1024 in all keeps the memory of the waits small.
  platform::SourceQuota held_waits_{"silent waits", 1024, 32};
};

// A server mode's constructor: (addr, password, tcpTimeout, tcpDeadline, udpDeadline, out).
template <typename Mode>
using NewServerFunction = platform::Task<std::error_code> (*)(std::string, std::string, int, int,
                                                              int, std::shared_ptr<Mode>&);

// A server mode's run function: builds the mode with `make` and runs it; a construction error
// is returned at once.
template <typename Mode, NewServerFunction<Mode> make>
platform::Task<std::error_code> RunProxyServer(std::string addr, std::string password,
                                               int tcpTimeout, int tcpDeadline, int udpDeadline) {
  std::shared_ptr<Mode> server;
  if (auto ec = co_await make(std::move(addr), std::move(password), tcpTimeout, tcpDeadline,
                              udpDeadline, server)) {
    co_return ec;
  }
  co_return co_await server->ListenAndServe();
}

}  // namespace vexil
