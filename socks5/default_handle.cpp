#include "socks5/default_handle.h"

#include <memory>

#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/stats.h"
#include "socks5/dial.h"
#include "socks5/server_side.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

using platform::Task;

constexpr std::size_t kRelayBuffer = 32 * 1024;
// RSV, FRAG, ATYP, an IPv6 address and the port: the largest header in front of a reply.
constexpr std::size_t kMaxReplyHeader = 2 + 1 + 1 + 16 + 2;

// Copies until either side fails or `from` ends.
Task<void> Copy(platform::Conn& from, platform::Conn& to) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRelayBuffer);
  for (;;) {
    auto [ec, n] = co_await from.ReadSome(asio::buffer(buffer.get(), kRelayBuffer));
    if (n > 0 && (co_await to.Write(asio::buffer(buffer.get(), n))).ec) co_return;
    if (ec) co_return;
  }
}

// Client to remote in this task; when it ends both connections close, which also ends the
// remote-to-client copy (even one stuck writing to a client that does not read).
Task<void> Forward(platform::Conn& conn, platform::Conn& remote) {
  co_await Copy(conn, remote);
  remote.Close();
  conn.Close();
}

// Remote to client. When the remote is done sending, the client sees the end of the stream,
// so that protocols whose replies end with the connection complete; the client may go on
// sending.
Task<void> Backward(platform::Conn& remote, platform::Conn& conn) {
  co_await Copy(remote, conn);
  conn.CloseWrite();
}

Task<std::error_code> SendToRemote(const UDPExchange& exchange, const Datagram& datagram) {
  auto& remote = *exchange.RemoteConn;
  if (auto ec = remote.Send(asio::buffer(datagram.Data.data(), datagram.Data.size()))) co_return ec;
  Trace("Sent UDP data to remote. client: %#v server: %#v remote: %#v data: %#v\n",
        platform::EndpointText(exchange.ClientAddr), platform::EndpointText(remote.LocalAddr()),
        platform::EndpointText(remote.RemoteAddr()), datagram.Data);
  co_return std::error_code{};
}

// Wraps one reply in a datagram naming the client's own address and sends it to the client.
std::error_code ReplyToClient(Server& server, const UDPExchange& exchange,
                              const AddressBytes& client, std::span<std::uint8_t> buffer,
                              std::size_t header, std::size_t n) {
  Datagram d{.Rsv = ZeroRsv,
             .Frag = 0,
             .Atyp = client.type,
             .DstAddr = client.addr,
             .DstPort = client.port,
             .Data = buffer.subspan(header, n)};
  std::size_t size = d.WriteBytes(buffer.first(header + n));
  if (auto ec = server.UDPConn->SendTo(asio::buffer(buffer.data(), size), exchange.ClientAddr)) {
    return ec;
  }
  auto& remote = *exchange.RemoteConn;
  Trace("Sent Datagram. client: %#v server: %#v remote: %#v data: %#v %#v %#v %#v %#v %#v "
        "datagram address: %#v\n",
        platform::EndpointText(exchange.ClientAddr), platform::EndpointText(remote.LocalAddr()),
        platform::EndpointText(remote.RemoteAddr()), d.Rsv, d.Frag, d.Atyp, d.DstAddr, d.DstPort,
        d.Data, d.Address());
  return {};
}

// Reads the remote's replies until none comes within UDPDeadline (or anything fails), then
// ends the exchange.
Task<void> ExchangeReader(std::shared_ptr<Server> server, std::shared_ptr<UDPExchange> exchange) {
  auto& stats = platform::Stats();
  stats.exchanges.fetch_add(1, std::memory_order_relaxed);
  std::string key = platform::EndpointText(exchange->ClientAddr);
  auto& remote = *exchange->RemoteConn;
  AddressBytes client;
  std::error_code ec = ParseAddress(key, client);
  if (ec) platform::Log(ec);
  // Replies are read behind room for the header, which is then put in front of them in place.
  std::size_t header = 4 + client.addr.size() + 2;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxReplyHeader + platform::kDatagramBuffer);
  std::span<std::uint8_t> all(buffer.get(), kMaxReplyHeader + platform::kDatagramBuffer);
  while (!ec) {
    if (server->UDPDeadline != 0) {
      ec = remote.SetDeadline(platform::Clock::now() + std::chrono::seconds(server->UDPDeadline));
      if (ec) break;
    }
    auto r = co_await remote.Receive(asio::buffer(all.data() + header, platform::kDatagramBuffer));
    if ((ec = r.ec)) break;
    Trace("Got UDP data from remote. client: %#v server: %#v remote: %#v data: %#v\n", key,
          platform::EndpointText(remote.LocalAddr()), platform::EndpointText(remote.RemoteAddr()),
          all.subspan(header, r.n));
    ec = ReplyToClient(*server, *exchange, client, all, header, r.n);
  }
  if (ec) platform::Log(ec);
  server->EndExchange(key, *exchange);
  stats.exchanges.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

Task<std::error_code> DefaultHandle::TCPHandle(Server& server, platform::Conn& conn,
                                               const Request& request) {
  if (request.Cmd == CmdUDP) co_return co_await server.AssociateAndWait(conn, request);
  if (request.Cmd != CmdConnect) co_return ErrUnsupportCmd;
  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await Connect(request, conn, remote)) co_return ec;
  using namespace asio::experimental::awaitable_operators;
  co_await (Forward(conn, *remote) && Backward(*remote, conn));
  co_return std::error_code{};
}

Task<std::error_code> DefaultHandle::UDPHandle(Server& server,
                                               const platform::udp::endpoint& clientAddr,
                                               const Datagram& datagram) {
  std::string key = platform::EndpointText(clientAddr);
  // Every datagram of a client address goes where its first one went.
  if (auto exchange = server.UDPExchanges->Get(key)) {
    co_return co_await SendToRemote(**exchange, datagram);
  }

  std::string destination = datagram.Address();
  Trace("Call udp: %#v\n", destination);
  platform::UdpConnPtr remote;
  if (auto ec = co_await Dial->DialUDP(destination, remote)) co_return ec;
  auto exchange = std::make_shared<UDPExchange>(UDPExchange{clientAddr, remote});
  Trace("Created remote UDP conn for client. client: %#v server: %#v remote: %#v\n", key,
        platform::EndpointText(remote->LocalAddr()), destination);
  server.UDPExchanges->Set(key, exchange);
  if (auto ec = co_await SendToRemote(*exchange, datagram)) {
    // Nobody would read this socket's replies: drop the exchange rather than leave the client
    // address tied to it until the entry expires. The association is not told; the next
    // datagram starts afresh.
    server.UDPExchanges->Delete(key);
    remote->Close();
    co_return ec;
  }
  platform::Spawn(remote->get_executor(), ExchangeReader(server.shared_from_this(), exchange));
  co_return std::error_code{};
}

}  // namespace socks5
