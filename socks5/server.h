#pragma once
// The SOCKS5 server framework: listens on one TCP port and the UDP port of the same number,
// negotiates, reads and screens each request, and hands requests and datagrams to a Handler.
// It also owns the two caches through which a handler ties UDP traffic to the TCP control
// connection that announced it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exchange_table.h"
#include "platform/expiring_cache.h"
#include "platform/listeners.h"
#include "platform/tcp_conn.h"
#include "socks5/association.h"
#include "socks5/exchange.h"
#include "socks5/socks5.h"

namespace socks5 {

class Server;

// What a SOCKS5 front does with a screened request and with a received datagram.
class Handler {
 public:
  virtual ~Handler() = default;
  // Called once per connection, in its task, after negotiation; nothing has been replied to the
  // request yet. The server closes `conn` and logs the error when this returns.
  virtual platform::Task<std::error_code> TCPHandle(Server& server, platform::Conn& conn,
                                                    const Request& request) = 0;
  // Called once per parsed datagram with FRAG 0, each in a task of its own. The datagram refers
  // into a receive buffer that belongs to this call alone.
  virtual platform::Task<std::error_code> UDPHandle(Server& server,
                                                    const platform::udp::endpoint& clientAddr,
                                                    const Datagram& datagram) = 0;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  using AssociateCache = platform::ExpiringCache<std::shared_ptr<AssociateWaiter>>;

  // Resolves `addr` ("host:port") for TCP and UDP and `ip` with the same port as the address
  // announced for UDP; creates the exchange table and the association cache; opens nothing. Method 2 when both userName and
  // password are non-empty, else 0.
  static platform::Task<std::error_code> NewClassicServer(
      std::string addr, std::string ip, std::string userName, std::string password,
      int tcpTimeout, int tcpDeadline, int udpDeadline, int udpSessionTime,
      std::shared_ptr<Server>& out);

  // Method selection and, for method 2, the user name/password check.
  platform::Task<std::error_code> Negotiate(platform::Conn& conn);
  // Reads a request; one with an unsupported command is refused with REP 7.
  platform::Task<Result<Request>> GetRequest(platform::Conn& conn);

  // Runs both loops with `handler` (null: DefaultHandle) and returns the first one's error.
  platform::Task<std::error_code> Run(std::shared_ptr<Handler> handler);
  platform::Task<std::error_code> RunTCPServer();
  platform::Task<std::error_code> RunUDPServer();
  // Closes the listener and the UDP socket; the loops then end with their errors. A loop that
  // has not opened its socket yet ends as soon as it does. Safe from any thread.
  std::error_code Stop();
  // Both loops have opened their sockets and Stop has not been called.
  bool Listening() const { return listeners_->TCPOpen() && listeners_->UDPOpen(); }
  // The UDP socket, once open: datagrams to clients go out through it.
  platform::UdpConnPtr UDPConn() const { return listeners_->UDPConn(); }

  // The control-connection side of a UDP ASSOCIATE, for every handler that serves UDP: answers
  // the request with ServerAddr, then holds the connection until the exchange of the declared
  // address ends (or UDPSessionTime passes when the declared port is 0), or until the client
  // closes the control connection. With `upstream` (the control connection of an upstream
  // SOCKS5 server's association that carries this one), its end ends the hold too: the
  // upstream's relay has gone with it.
  platform::Task<std::error_code> AssociateAndWait(platform::Conn& conn, const Request& request,
                                                   platform::Conn* upstream = nullptr);
  // The end of the exchange of `clientAddr`, however it ends: wakes the control connection
  // waiting for that address, without ever blocking.
  void EndAssociation(const std::string& clientAddr);

  std::string UserName;
  std::string Password;
  std::uint8_t Method = MethodNone;
  std::vector<std::uint8_t> SupportedCommands{CmdConnect, CmdUDP};
  platform::tcp::endpoint TCPAddr;
  platform::udp::endpoint UDPAddr;
  platform::udp::endpoint ServerAddr;
  std::shared_ptr<platform::ExchangeTable> UDPExchanges;
  int TCPDeadline = 0;
  int TCPTimeout = 0;
  int UDPDeadline = 0;
  int UDPSessionTime = 0;
  std::shared_ptr<Handler> Handle;
  std::unique_ptr<AssociateCache> TCPUDPAssociate;

 private:
  friend class UDPClientHold;

  // Each connection and datagram task owns the server and the handler it runs in: Handle may
  // be replaced while they run (a server run again with another handler).
  static platform::Task<void> ServeConn(std::shared_ptr<Server> self,
                                        std::shared_ptr<Handler> handler,
                                        platform::AcceptedSocket socket);
  platform::Task<std::error_code> ServeRequest(Handler& handler, platform::Conn& conn);
  static platform::Task<void> ServeDatagram(std::shared_ptr<Server> self,
                                            std::shared_ptr<Handler> handler,
                                            platform::udp::endpoint from,
                                            std::unique_ptr<std::uint8_t[]> buffer, std::size_t n);
  // Handle, or the direct handler when the loops were started without Run.
  std::shared_ptr<Handler> CurrentHandler() const;
  platform::Listeners::ConnSession ConnSession();
  platform::DatagramSession DatagramSession();

  // The peer IPs of authenticated control connections being served for UDP ASSOCIATE.
  void AddUDPClient(const asio::ip::address& ip);
  void RemoveUDPClient(const asio::ip::address& ip);
  bool IsUDPClient(const asio::ip::address& ip) const;

  mutable std::mutex udp_clients_mutex_;
  std::map<asio::ip::address, int> udp_clients_;

  std::shared_ptr<platform::Listeners> listeners_ = std::make_shared<platform::Listeners>();
};

}  // namespace socks5
