#pragma once
// The transparent proxy: TCP connections and UDP datagrams that the host's packet filter
// diverts to the listen address (TPROXY) travel through a native server, as the native client
// carries SOCKS5 requests. A connection's destination is its local address; a datagram's is
// its original destination. Replies reach the application as if from the host that sent them.
//
// It is a PortService over the transparent sockets. UDP: one exchange per application address,
// whose RemoteConn talks to the server; each reply leaves through a socket bound to its
// sender's (foreign) address and connected to the application (TproxyReplies).
#include <memory>
#include <string>

#include "vexil/forward/native_port_service.h"

namespace vexil {

class Tproxy : public NativePortService {
 public:
  Tproxy();

  // Resolves addr and then server, each for TCP and UDP; opens nothing.
  static platform::Task<std::error_code> NewTproxy(std::string addr, std::string server,
                                                   std::string password, int tcpTimeout,
                                                   int tcpDeadline, int udpDeadline,
                                                   std::shared_ptr<Tproxy>& out);

  // Serves one diverted connection; the caller closes it.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c) override;
  // Serves one diverted datagram sent by `source` to `destination`.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint source,
                                            platform::udp::endpoint destination,
                                            std::span<const std::uint8_t> data);
  // Datagrams reach this mode only with their original destination: one without it has
  // nowhere to go.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint source,
                                            std::span<std::uint8_t> data) override;

 protected:
  platform::Task<std::error_code> UDPHandleAt(platform::udp::endpoint from,
                                              platform::udp::endpoint to,
                                              std::span<std::uint8_t> data) override {
    return UDPHandle(from, to, data);
  }

 private:
  static platform::Task<void> ServeLocalConn(std::shared_ptr<Tproxy> self,
                                             platform::UdpConnPtr local,
                                             platform::udp::endpoint source,
                                             platform::udp::endpoint destination);
};

// NewTproxy, then ListenAndServe; a construction error is returned at once.
platform::Task<std::error_code> RunTproxy(std::string addr, std::string server,
                                          std::string password, int tcpTimeout, int tcpDeadline,
                                          int udpDeadline);

}  // namespace vexil
