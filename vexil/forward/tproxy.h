#pragma once
// The transparent proxy: TCP connections and UDP datagrams that the host's packet filter
// diverts to the listen address (TPROXY) travel through a native server, as the native client
// carries SOCKS5 requests. A connection's destination is its local address; a datagram's is
// its original destination. Replies reach the application as if from that destination.
//
// UDP: one exchange per application address. Its RemoteConn talks to the server; its
// LocalConn is bound to the first destination of that address (a foreign address) and
// connected to the application, so every reply of the exchange leaves from there.
#include <memory>
#include <string>

#include "platform/exchange_table.h"
#include "platform/listeners.h"
#include "platform/tcp_conn.h"
#include "plugin/plugin.h"
#include "tproxy/listener_sockets.h"
#include "vexil/native/native_upstream.h"

namespace vexil {

class Tproxy : public std::enable_shared_from_this<Tproxy> {
 public:
  // Resolves addr and then server, each for TCP and UDP; opens nothing.
  static platform::Task<std::error_code> NewTproxy(std::string addr, std::string server,
                                                   std::string password, int tcpTimeout,
                                                   int tcpDeadline, int udpDeadline,
                                                   std::shared_ptr<Tproxy>& out);

  // Installed before serving starts: every first frame and UDP packet then carries a token.
  void SetTokenGetter(std::shared_ptr<plugin::TokenGetter> getter) {
    TokenGetter = std::move(getter);
  }

  // Runs the TCP and the UDP side and returns the first error of either.
  platform::Task<std::error_code> ListenAndServe();
  platform::Task<std::error_code> RunTCPServer();
  platform::Task<std::error_code> RunUDPServer();
  // Serves one diverted connection; the caller closes it.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c);
  // Serves one diverted datagram sent by `source` to `destination`.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint source,
                                            platform::udp::endpoint destination,
                                            std::span<const std::uint8_t> data);
  // Closes the listener and the UDP socket, now or as soon as they open.
  std::error_code Shutdown();
  bool Listening() const { return listeners_->TCPOpen() && listeners_->UDPOpen(); }

  platform::tcp::endpoint TCPAddr;
  platform::udp::endpoint UDPAddr;
  platform::tcp::endpoint RemoteTCPAddr;
  platform::udp::endpoint RemoteUDPAddr;
  std::string Password;
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  int UDPDeadline = 0;
  std::shared_ptr<plugin::TokenGetter> TokenGetter;
  std::shared_ptr<platform::ExchangeTable> UDPExchanges;  // made when serving starts

 private:
  // Fixes the settings into the upstream and makes the exchange table, once.
  void Freeze();
  platform::Listeners::ConnSession ConnSession();
  platform::AddressedDatagramSession DatagramSession();
  static platform::Task<void> ServeConn(std::shared_ptr<Tproxy> self, platform::AcceptedSocket s);
  static platform::Task<void> ServeDatagram(std::shared_ptr<Tproxy> self,
                                            platform::udp::endpoint source,
                                            platform::udp::endpoint destination,
                                            std::unique_ptr<std::uint8_t[]> buffer,
                                            std::size_t n);
  static platform::Task<void> ServeLocalConn(std::shared_ptr<Tproxy> self,
                                             platform::UdpConnPtr local,
                                             platform::udp::endpoint source,
                                             platform::udp::endpoint destination);

  std::shared_ptr<platform::Listeners> listeners_ =
      std::make_shared<platform::Listeners>(tproxy::TransparentSockets());
  std::shared_ptr<const NativeUpstream> upstream_;
  std::once_flag frozen_;
};

// NewTproxy, then ListenAndServe; a construction error is returned at once.
platform::Task<std::error_code> RunTproxy(std::string addr, std::string server,
                                          std::string password, int tcpTimeout, int tcpDeadline,
                                          int udpDeadline);

}  // namespace vexil
