/*
 * Serves requests directly from this host. A CONNECT is dialled and then relayed both ways; a UDP
 * ASSOCIATE only holds its control connection open while the datagrams travel separately. Each
 * datagram goes out through the server's exchange table, and a DirectReplies object sends what
 * comes back to the client behind a SOCKS5 header. When an exchange ends, that object wakes the
 * waiting control connection through the server, with the client's address text as the key between
 * them.
 */
#include "socks5/default_handle.h"

#include <algorithm>
#include <memory>

#include "platform/hostport.h"
#include "platform/relay.h"
#include "platform/log.h"
#include "platform/lookup_share.h"
#include "platform/runtime.h"
#include "socks5/dial.h"
#include "socks5/server_side.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

using platform::Task;

// Hands each reply back in a datagram naming the host that sent it.
class DirectReplies final : public platform::ExchangeReplies {
 public:
  // The argument is moved into server_, so socket_ has to be taken from the member; this works
  // because server_ is declared first. key_ is made with EndpointText, the same form under which
  // AssociateAndWait stores its waiter.
  DirectReplies(std::shared_ptr<Server> server, const platform::udp::endpoint& client)
      : server_(std::move(server)), socket_(server_->UDPConn()),
        key_(platform::EndpointText(client)) {}

  Task<std::error_code> Reply(const UDPExchange& exchange, const platform::udp::endpoint& sender,
                              std::span<std::uint8_t> buffer, std::size_t room,
                              std::size_t n) override {
    auto& remote = *exchange.RemoteConn;
    Trace("Got UDP data from remote. client: %#v server: %#v remote: %#v data: %#v bytes\n", key_,
          platform::EndpointText(remote.LocalAddr()), platform::EndpointText(sender), n);
    // The header goes in place, right in front of the reply: reserved, fragment, the sender.
    std::uint8_t block[kMaxIPBlock];
    // The block is sliced below as a type byte, the address and a two-byte port: 1 + 4 + 2 = 7
    // bytes for an IPv4 sender, 19 for IPv6.
    std::size_t size = PutAddress(sender.address(), sender.port(), block);
    std::span<const std::uint8_t> from(block, size);
    std::size_t header = 3 + size;
    // `room` is the free space before the reply and must be at least `header`, or the unsigned
    // subtraction wraps. An IPv4 sender needs 3 + 7 = 10 bytes, so the datagram starts 10 bytes
    // before the data.
    std::span<std::uint8_t> out = buffer.subspan(room - header, header + n);
    Datagram d{.Rsv = ZeroRsv,
               .Frag = 0,
               .Atyp = block[0],
               .DstAddr = from.subspan(1, size - 3),
               .DstPort = from.subspan(size - 2),
               .Data = buffer.subspan(room, n)};
    // The data already lies where WriteBytes puts it, so only the header bytes change; they come
    // from `block`, outside the buffer being written.
    std::size_t written = d.WriteBytes(out);
    if (auto ec = socket_->SendTo(asio::buffer(out.data(), written), exchange.ClientAddr)) {
      platform::Log(ec);
      co_return ec;
    }
    d.Data = out.subspan(header, n);
    Trace("Sent Datagram. client: %#v server: %#v remote: %#v data: %#v %#v %#v %#v bytes "
          "datagram address: %#v\n",
          key_, platform::EndpointText(remote.LocalAddr()), platform::EndpointText(sender), d.Rsv,
          d.Frag, d.Atyp, d.Data.size(), d.Address());
    co_return std::error_code{};
  }

  void Ended(const UDPExchange&, std::error_code readError) override {
    if (readError) platform::Log(readError);
    // Signalled with or without a read error, since the control connection has nothing more to
    // wait for in either case. Without a waiter under this key nothing happens.
    server_->EndAssociation(key_);
  }

 private:
  // Keeps the server alive for as long as this object exists.
  std::shared_ptr<Server> server_;
  platform::UdpConnPtr socket_;
  std::string key_;
};

}  // namespace

Task<std::error_code> DefaultHandle::TCPHandle(Server& server, platform::Conn& conn,
                                               const Request& request) {
  if (request.Cmd == CmdUDP) co_return co_await server.AssociateAndWait(conn, request);
  if (request.Cmd != CmdConnect) co_return ErrUnsupportCmd;
  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await Connect(request, conn, remote)) co_return ec;
  // `remote` belongs to this coroutine, so the upstream connection lives until the relay has
  // ended.
  co_await platform::RelayConns(conn, *remote, {});
  co_return std::error_code{};
}

Task<std::error_code> DefaultHandle::UDPHandle(Server& server,
                                               const platform::udp::endpoint& clientAddr,
                                               const Datagram& datagram) {
  // Each datagram goes where it names, through its client address's one socket.
  std::string destination = datagram.Address();
  Trace("Call udp: %#v\n", destination);
  platform::udp::endpoint to;
  auto resolve = Dial->ResolveUDP(destination, to);
  // `to` is filled through a reference by the lookup and is read only after this await has ended
  // without an error.
  if (auto ec = co_await platform::WithLookupShare(clientAddr.address(), destination,
                                                   std::move(resolve))) {
    co_return ec;
  }
  auto ex = co_await asio::this_coro::executor;
  // Needs a server owned by a shared_ptr, as NewClassicServer makes it. The factory below captures
  // by reference, so it may run only during the SendTo call, while DirectReplies takes its own
  // share of `owner`.
  auto owner = server.shared_from_this();
  bool opened = false;
  // A first send that fails drops the exchange rather than leave the client address tied to it
  // until the entry expires; the association is not told, and the next datagram starts afresh.
  if (auto ec = server.UDPExchanges->SendTo(
          ex, clientAddr, to, datagram.Data,
          [&] { return std::make_shared<DirectReplies>(owner, clientAddr); }, &opened)) {
    co_return ec;
  }
  std::string client = platform::EndpointText(clientAddr), remote = platform::EndpointText(to);
  if (opened) {
    Trace("Created remote UDP conn for client. client: %#v remote: %#v\n", client, remote);
  }
  Trace("Sent UDP data to remote. client: %#v remote: %#v data: %#v bytes\n", client, remote,
        datagram.Data.size());
  co_return std::error_code{};
}

}  // namespace socks5
