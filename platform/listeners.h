#pragma once
// The listening sockets of a mode: a TCP listener and a UDP socket on one address, opened,
// served and stopped together. Each socket is opened, used and closed on the executor of the
// loop that serves it. Stop may come from any thread at any time: one that comes before a
// socket is open is kept, and the socket is closed as soon as it opens.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/listener.h"
#include "platform/udp_conn.h"

namespace platform {

// How the sockets are opened and read, for fronts whose sockets are not the plain ones (the
// transparent proxy's accept and receive traffic for foreign addresses).
struct ListenerSockets {
  std::function<std::error_code(const tcp::endpoint&, tcp::acceptor&, bool sharedPort)> OpenTCP =
      ListenTCP;
  std::function<std::error_code(asio::any_io_executor, const udp::endpoint&, UdpConnPtr&)>
      OpenUDP = UdpConn::Listen;
  DatagramReceiver Receive = ReceiveFromSender;
};

class Listeners : public std::enable_shared_from_this<Listeners> {
 public:
  using ConnSession = std::function<Task<void>(AcceptedSocket)>;

  explicit Listeners(ListenerSockets sockets = {}) : sockets_(std::move(sockets)) {}

  // Opens the listener on `address` and runs `session` for each connection, each on a strand
  // of its own, until accepting fails or Stop is called; returns that error. Once the sockets
  // are open, one start-up line is logged (platform/start_line.h); an address that cannot be
  // opened fails with it named ("listen tcp 127.0.0.1:9999: Address already in use"). Each loop has a
  // listener of its own on the address and keeps the connections it accepts, so that no
  // connection is handed from one thread to another.
  Task<std::error_code> ServeTCP(tcp::endpoint address, ConnSession session);
  // Opens the UDP socket on `address` and runs `session` for each datagram until receiving
  // fails or Stop is called; returns that error.
  Task<std::error_code> ServeUDP(udp::endpoint address, DatagramSession session);
  Task<std::error_code> ServeUDP(udp::endpoint address, AddressedDatagramSession session);
  // Both sides: the UDP socket opens first, then the TCP listener; the first side to end stops
  // the other, and its result is returned.
  Task<std::error_code> Serve(tcp::endpoint tcpAddress, ConnSession connSession,
                              udp::endpoint udpAddress, DatagramSession datagramSession);
  Task<std::error_code> Serve(tcp::endpoint tcpAddress, ConnSession connSession,
                              udp::endpoint udpAddress, AddressedDatagramSession datagramSession);

  // Listeners opened from now on give the sockets they accept these keep-alive seconds
  // (TCP_KEEPIDLE and TCP_KEEPINTVL), so that sessions need not set them on each; 0: none.
  void SetAcceptedKeepAlive(int seconds);

  // Closes whatever is open and whatever opens later; the loops end with their errors.
  void Stop();
  bool Stopped() const;
  bool TCPOpen() const;
  bool UDPOpen() const;
  // The UDP socket, once open: replies to clients go out through it.
  UdpConnPtr UDPConn() const;

 private:
  // The start-up line is written once every socket asked for so far is open, naming those not
  // told yet.
  void Expect(bool tcp, bool udp);
  void Opened(std::optional<tcp::endpoint> tcpAddress, std::optional<udp::endpoint> udpAddress);

  static Task<std::error_code> RunTCP(std::shared_ptr<Listeners> self, tcp::endpoint address,
                                      ConnSession session);
  // Opens one listener per serving loop, on the loop's executor, into `out`.
  std::error_code OpenTCP(tcp::endpoint address,
                          std::vector<std::shared_ptr<tcp::acceptor>>& out) const;
  void CloseTCP();
  static Task<std::error_code> RunUDP(std::shared_ptr<Listeners> self, udp::endpoint address,
                                      AddressedDatagramSession session);
  // Opens the UDP socket on `executor` into `out`; its datagrams are served there.
  std::error_code OpenUDP(asio::any_io_executor executor, udp::endpoint address, UdpConnPtr& out);
  static Task<std::error_code> ServeOpenUDP(std::shared_ptr<Listeners> self, UdpConnPtr conn,
                                            AddressedDatagramSession session);

  const ListenerSockets sockets_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  int accepted_keep_alive_ = 0;
  std::vector<std::shared_ptr<tcp::acceptor>> tcp_;
  UdpConnPtr udp_;
  bool expect_tcp_ = false;
  bool expect_udp_ = false;
  std::optional<tcp::endpoint> opened_tcp_;
  std::optional<udp::endpoint> opened_udp_;
  bool announced_tcp_ = false;
  bool announced_udp_ = false;
};

}  // namespace platform
