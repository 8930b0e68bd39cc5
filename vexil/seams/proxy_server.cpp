#include "vexil/seams/proxy_server.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "socks5/address.h"
#include "vexil/errors.h"
#include "vexil/seams/destination.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// Hands an exchange's replies back to its client: the client's own address block in front of
// the data, sealed by the protocol, sent from the server's UDP socket.
class ServerReplies final : public platform::ExchangeReplies {
 public:
  ServerReplies(std::shared_ptr<const ServerProtocol> protocol, platform::UdpConnPtr socket,
                const platform::udp::endpoint& client)
      : protocol_(std::move(protocol)),
        socket_(std::move(socket)),
        block_(socks5::AddressOf(client)) {}

  Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                              std::span<std::uint8_t> buffer, std::size_t room,
                              std::size_t n) override {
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
    if (sent && protocol_->LogsExchangeEnd()) platform::Log(sent);
    co_return sent;
  }

  void Ended(const platform::UDPExchange&, std::error_code readError) override {
    if (readError && protocol_->LogsExchangeEnd()) platform::Log(readError);
  }

 private:
  std::shared_ptr<const ServerProtocol> protocol_;
  platform::UdpConnPtr socket_;
  socks5::AddressBytes block_;
  std::vector<std::uint8_t> packet_;
};

}  // namespace

Task<void> ProxyServer::Failed(std::error_code ec) {
  auto protocol = protocol_;
  if (auto wait = protocol->WaitBeforeReporting(ec); wait.count() > 0) {
    co_await platform::Sleep(wait);
  }
  platform::Log(ec);
}

Task<std::error_code> ProxyServer::TCPHandle(platform::Conn& c) {
  Freeze();
  auto protocol = protocol_;
  std::string destination;
  std::unique_ptr<ServerStream> stream;
  if (auto ec = co_await protocol->Accept(c, destination, stream)) co_return ec;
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
  if (auto ec = co_await Dial->DialUDP(destination, remote)) {
    UDPExchanges->Abandon(fresh);
    co_return ec;
  }
  auto replies = std::make_shared<ServerReplies>(protocol, UDPConn(), clientAddr);
  co_return UDPExchanges->Open(fresh, std::move(remote), p.data, std::move(replies));
}

}  // namespace vexil
