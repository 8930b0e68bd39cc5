#include "socks5/default_handle.h"

#include <memory>

#include "platform/hostport.h"
#include "platform/relay.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "socks5/dial.h"
#include "socks5/server_side.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

using platform::Task;

// Hands each reply back in a datagram naming the client's own address.
class DirectReplies final : public platform::ExchangeReplies {
 public:
  DirectReplies(std::shared_ptr<Server> server, const platform::udp::endpoint& client)
      : server_(std::move(server)), socket_(server_->UDPConn()),
        key_(platform::EndpointText(client)),
        client_(AddressOf(client)) {}

  Task<std::error_code> Reply(const UDPExchange& exchange, std::span<std::uint8_t> buffer,
                              std::size_t room, std::size_t n) override {
    auto& remote = *exchange.RemoteConn;
    Trace("Got UDP data from remote. client: %#v server: %#v remote: %#v data: %#v\n", key_,
          platform::EndpointText(remote.LocalAddr()), platform::EndpointText(remote.RemoteAddr()),
          buffer.subspan(room, n));
    // The header goes in place, right in front of the reply.
    std::size_t header = 4 + client_.addr.size() + 2;
    std::span<std::uint8_t> out = buffer.subspan(room - header, header + n);
    Datagram d{.Rsv = ZeroRsv,
               .Frag = 0,
               .Atyp = client_.type,
               .DstAddr = client_.addr,
               .DstPort = client_.port,
               .Data = buffer.subspan(room, n)};
    std::size_t size = d.WriteBytes(out);
    if (auto ec = socket_->SendTo(asio::buffer(out.data(), size), exchange.ClientAddr)) {
      platform::Log(ec);
      co_return ec;
    }
    d.Data = out.subspan(header, n);
    Trace("Sent Datagram. client: %#v server: %#v remote: %#v data: %#v %#v %#v %#v %#v %#v "
          "datagram address: %#v\n",
          key_, platform::EndpointText(remote.LocalAddr()),
          platform::EndpointText(remote.RemoteAddr()), d.Rsv, d.Frag, d.Atyp, d.DstAddr,
          d.DstPort, d.Data, d.Address());
    co_return std::error_code{};
  }

  void Ended(const UDPExchange&, std::error_code readError) override {
    if (readError) platform::Log(readError);
    server_->EndAssociation(key_);
  }

 private:
  std::shared_ptr<Server> server_;
  platform::UdpConnPtr socket_;
  std::string key_;
  AddressBytes client_;
};

}  // namespace

Task<std::error_code> DefaultHandle::TCPHandle(Server& server, platform::Conn& conn,
                                               const Request& request) {
  if (request.Cmd == CmdUDP) co_return co_await server.AssociateAndWait(conn, request);
  if (request.Cmd != CmdConnect) co_return ErrUnsupportCmd;
  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await Connect(request, conn, remote)) co_return ec;
  co_await platform::RelayConns(conn, *remote, {});
  co_return std::error_code{};
}

Task<std::error_code> DefaultHandle::UDPHandle(Server& server,
                                               const platform::udp::endpoint& clientAddr,
                                               const Datagram& datagram) {
  auto& exchanges = *server.UDPExchanges;
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  // Every datagram of a client address goes where its first one went.
  if (!exchanges.SendOrReserve(clientAddr, datagram.Data, fresh, sent)) co_return sent;

  std::string key = platform::EndpointText(clientAddr);
  std::string destination = datagram.Address();
  Trace("Call udp: %#v\n", destination);
  platform::UdpConnPtr remote;
  if (auto ec = co_await Dial->DialUDP(destination, remote)) {
    exchanges.Abandon(fresh);
    co_return ec;
  }
  Trace("Created remote UDP conn for client. client: %#v server: %#v remote: %#v\n", key,
        platform::EndpointText(remote->LocalAddr()), destination);
  auto replies = std::make_shared<DirectReplies>(server.shared_from_this(), clientAddr);
  auto local = remote->LocalAddr();
  auto peer = remote->RemoteAddr();
  // A first send that fails drops the exchange rather than leave the client address tied to it
  // until the entry expires; the association is not told, and the next datagram starts afresh.
  if (auto ec = exchanges.Open(fresh, std::move(remote), datagram.Data, std::move(replies))) {
    co_return ec;
  }
  Trace("Sent UDP data to remote. client: %#v server: %#v remote: %#v data: %#v\n", key,
        platform::EndpointText(local), platform::EndpointText(peer), datagram.Data);
  co_return std::error_code{};
}

}  // namespace socks5
