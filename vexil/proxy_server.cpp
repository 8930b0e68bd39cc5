/*
 * Serves TCP streams and UDP packets for whichever protocol MakeProtocol supplies. The serving
 * calls first freeze the configuration, then give the listeners session functions that hold a
 * share of the server. A connection runs through ServeConn and TCPHandle: the protocol reads the
 * destination, the server dials it and the relay runs until it ends. A datagram runs through
 * ServeDatagram and UDPHandle into the exchange table, which either sends it on over the client's
 * existing exchange or has a new one opened; ServerReplies carries the answers back.
 */
#include "vexil/proxy_server.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "socks5/address.h"
#include "vexil/destination.h"
#include "vexil/encrypt.h"
#include "vexil/errors.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// Hands an exchange's replies back to its client: the client's own address block in front of
// the data, sealed by the protocol, sent from the server's UDP socket.
class ServerReplies final : public platform::ExchangeReplies {
 public:
  // A constructor cannot return an error, so a failure to parse the client's address is kept and
  // each Reply returns it.
  ServerReplies(std::shared_ptr<const ServerProtocol> protocol, platform::UdpConnPtr socket,
                const platform::udp::endpoint& client)
      : protocol_(std::move(protocol)), socket_(std::move(socket)) {
    block_error_ = socks5::ParseAddress(platform::EndpointText(client), block_);
  }

  // The buffer holds n data bytes after room free bytes, and the address block is written into the
  // end of that free space so the data need not move. For an IPv4 client the block takes 1 + 4 + 2
  // = 7 bytes: with room 64 it starts at 57, and 7 + n bytes are sealed. The room must be at least
  // the block's length, as start is unsigned.
  Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                              std::span<std::uint8_t> buffer, std::size_t room,
                              std::size_t n) override {
    if (block_error_) {
      platform::Log(block_error_);
      co_return block_error_;
    }
    std::size_t start = room - (1 + block_.addr.size() + 2);
    std::uint8_t* out = buffer.data() + start;
    *out++ = block_.type;
    out = std::copy(block_.addr.begin(), block_.addr.end(), out);
    *out++ = block_.port[0];
    *out++ = block_.port[1];
    if (auto ec = protocol_->SealPacket(buffer.subspan(start, room - start + n), packet_)) {
      platform::Log(ec);
      co_return ec;
    }
    std::error_code sent = socket_->SendTo(asio::buffer(packet_), exchange.ClientAddr);
    // The caller gets the send error either way; the protocol decides only whether it is logged.
    if (sent && protocol_->LogsExchangeEnd()) platform::Log(sent);
    co_return sent;
  }

  void Ended(const platform::UDPExchange&, std::error_code readError) override {
    if (readError && protocol_->LogsExchangeEnd()) platform::Log(readError);
  }

 private:
  // Shared with the server, so the protocol and socket stay alive as long as an exchange can still
  // reply.
  std::shared_ptr<const ServerProtocol> protocol_;
  platform::UdpConnPtr socket_;
  socks5::AddressBytes block_;
  std::error_code block_error_;
  std::vector<std::uint8_t> packet_;
};

// An old time stamp is answered by silence for a random 1 to 599 seconds before the
// connection closes or the packet is dropped, so a prober learns nothing from the timing.
Task<void> WaitIfExpired(const std::error_code& ec) {
  if (ec == Errc::kExpiredRequest) co_await platform::Sleep(ExpiredWait());
}

}  // namespace

// The limits are stored only after both addresses resolve. Nothing is opened, so a failure needs
// no cleanup.
Task<std::error_code> ProxyServer::Init(const std::string& addr, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline) {
  if (auto ec = co_await platform::ResolveTCP(addr, TCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(addr, UDPAddr)) co_return ec;
  TCPTimeout = tcpTimeout;
  TCPDeadline = tcpDeadline;
  UDPDeadline = udpDeadline;
  co_return std::error_code{};
}

// Runs once, whichever entry point comes first. TCPHandle and UDPHandle call it too, so they also
// work without a listener loop having started. UDPDeadline and whatever MakeProtocol reads must be
// set before then.
void ProxyServer::Freeze() {
  std::call_once(frozen_, [this] {
    protocol_ = MakeProtocol();
    UDPExchanges = std::make_shared<platform::ExchangeTable>(platform::Io().get_executor(),
                                                              UDPDeadline);
  });
}

Task<std::error_code> ProxyServer::ListenAndServe() {
  Freeze();
  // Needs the server to be owned by a shared_ptr. The copies in the session functions keep it
  // alive while the listeners hold them.
  auto self = shared_from_this();
  platform::Listeners::ConnSession conns = [self](platform::tcp::socket s) {
    return ServeConn(self, std::move(s));
  };
  platform::DatagramSession datagrams = [self](platform::udp::endpoint from,
                                               std::unique_ptr<std::uint8_t[]> buffer,
                                               std::size_t n) {
    return ServeDatagram(self, from, std::move(buffer), n);
  };
  return listeners_->Serve(TCPAddr, std::move(conns), UDPAddr, std::move(datagrams));
}

Task<std::error_code> ProxyServer::RunTCPServer() {
  Freeze();
  auto self = shared_from_this();
  platform::Listeners::ConnSession conns = [self](platform::tcp::socket s) {
    return ServeConn(self, std::move(s));
  };
  return listeners_->ServeTCP(TCPAddr, std::move(conns));
}

Task<std::error_code> ProxyServer::RunUDPServer() {
  Freeze();
  auto self = shared_from_this();
  platform::DatagramSession datagrams = [self](platform::udp::endpoint from,
                                               std::unique_ptr<std::uint8_t[]> buffer,
                                               std::size_t n) {
    return ServeDatagram(self, from, std::move(buffer), n);
  };
  return listeners_->ServeUDP(UDPAddr, std::move(datagrams));
}

// Static with self as a parameter, so the coroutine frame owns a share of the server until the
// session ends.
Task<void> ProxyServer::ServeConn(std::shared_ptr<ProxyServer> self, platform::tcp::socket socket) {
  platform::TcpConn c(std::move(socket));
  if (auto ec = ApplyTCPSettings(c, self->TCPTimeout, self->TCPDeadline)) {
    platform::Log(ec);
    co_return;
  }
  if (auto ec = co_await self->TCPHandle(c)) {
    co_await WaitIfExpired(ec);  // the connection stays open meanwhile
    platform::Log(ec);
  }
  c.Close();
}

Task<void> ProxyServer::ServeDatagram(std::shared_ptr<ProxyServer> self,
                                      platform::udp::endpoint from,
                                      std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
  if (auto ec = co_await self->UDPHandle(from, {buffer.get(), n})) {
    buffer.reset();  // a replayed packet must not pin its buffer for the wait
    co_await WaitIfExpired(ec);
    platform::Log(ec);
  }
}

Task<std::error_code> ProxyServer::TCPHandle(platform::Conn& c) {
  Freeze();
  auto protocol = protocol_;
  std::string destination;
  std::unique_ptr<ServerStream> stream;
  if (auto ec = co_await protocol->Accept(c, destination, stream)) co_return ec;
  // No error and no destination means there is nothing to dial, and the connection ends as a
  // success.
  if (destination.empty()) co_return std::error_code{};

  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await DialWithSettings(destination, TCPTimeout, TCPDeadline, remote)) {
    co_return ec;
  }
  platform::ConnSource fromRemote(*remote);
  platform::ConnSink toRemote(*remote);
  co_await platform::Relay(stream->FromClient(), stream->ToClient(), fromRemote, toRemote,
                           protocol->Relaying(TCPDeadline));
  co_return std::error_code{};
}

Task<std::error_code> ProxyServer::UDPHandle(platform::udp::endpoint clientAddr,
                                             std::span<std::uint8_t> packet) {
  Freeze();
  auto protocol = protocol_;
  OpenedPacket p;
  if (auto ec = co_await protocol->OpenPacket(packet, p)) {
    co_return platform::PacketFrom(ec, clientAddr);
  }
  // SendOrReserve returns false when the datagram needs no new exchange, and sent is then the
  // result. Otherwise fresh is a reservation for this client address, and each path below must
  // finish it with Abandon or Open.
  std::shared_ptr<platform::UDPExchange> fresh;
  std::error_code sent;
  // The address in the packet counts only for a client address's first datagram.
  if (!UDPExchanges->SendOrReserve(clientAddr, p.data, fresh, sent)) co_return sent;
  std::string destination;
  if (auto ec = DestinationOf(p.atyp, p.addr, p.port, destination)) {
    UDPExchanges->Abandon(fresh);
    co_return ec;
  }
  platform::UdpConnPtr remote;
  // The reservation is held across this wait; a failed dial gives it up so that a later datagram
  // can try again.
  if (auto ec = co_await Dial->DialUDP(destination, remote)) {
    UDPExchanges->Abandon(fresh);
    co_return ec;
  }
  auto replies = std::make_shared<ServerReplies>(protocol, listeners_->UDPConn(), clientAddr);
  // The first datagram has not been sent yet, so it goes along with the new socket.
  co_return UDPExchanges->Open(fresh, std::move(remote), p.data, std::move(replies));
}

std::error_code ProxyServer::Shutdown() {
  listeners_->Stop();
  return {};
}

}  // namespace vexil
