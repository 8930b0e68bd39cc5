/*
 * Carries SOCKS5 requests and datagrams to a server through an Upstream, after the hook has had
 * its chance to take them. A CONNECT opens a stream, gets its success reply and is then relayed
 * under a SilentServerWatch. A datagram is rebuilt as address block and data and sent through the
 * exchange of its client address; a new exchange gets a FrontReplies, which turns the server's
 * packets back into SOCKS5 datagrams and ends the association when the exchange finishes.
 */
#include "vexil/seams/socks5_front.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "socks5/address.h"
#include "vexil/seams/error_reply.h"
#include "vexil/seams/open_failure.h"
#include "vexil/seams/silent_server.h"
#include "vexil/seams/socks5_hook.h"
#include "vexil/seams/upstream_exchange.h"
#include "vexil/seams/upstream_replies.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// The address block of a request: type, address (a name keeps its length byte), port.
std::vector<std::uint8_t> RequestBlock(const socks5::Request& r) {
  std::vector<std::uint8_t> block;
  // For example.com on port 80 this is 1 + 12 + 2 = 15 bytes, the 12 being the length byte and 11
  // letters; an IPv4 address gives 1 + 4 + 2 = 7.
  block.reserve(1 + r.DstAddr.size() + r.DstPort.size());
  block.push_back(r.Atyp);
  block.insert(block.end(), r.DstAddr.begin(), r.DstAddr.end());
  block.insert(block.end(), r.DstPort.begin(), r.DstPort.end());
  return block;
}

// Packets from the server for one application address, handed back as SOCKS5 datagrams that
// name the host that answered (the application's own address where the server named none).
class FrontReplies final : public UpstreamReplies {
 public:
  FrontReplies(std::shared_ptr<const Upstream> upstream, std::shared_ptr<socks5::Server> front,
               const platform::udp::endpoint& client)
      : UpstreamReplies(std::move(upstream)), front_(std::move(front)), socket_(front_->UDPConn()) {
    // Built once here, since the client address stays the same for every reply of the exchange.
    socks5::AppendAddress(socks5::AddressOf(client), client_block_);
  }

 private:
  std::error_code Deliver(const platform::UDPExchange& exchange,
                          const OpenedPacket& reply) override {
    // A SOCKS5 UDP header starts with two reserved bytes and a fragment number; zero there marks a
    // datagram that stands alone.
    static constexpr std::uint8_t kReservedAndFragment[3] = {0, 0, 0};
    std::span<const std::uint8_t> from = reply.Block();
    if (from.empty()) from = client_block_;
    std::array<asio::const_buffer, 3> datagram{asio::buffer(kReservedAndFragment),
                                               asio::buffer(from.data(), from.size()),
                                               asio::buffer(reply.data.data(), reply.data.size())};
    return socket_->SendTo(datagram, exchange.ClientAddr);
  }

  // Releases the UDP ASSOCIATE control connection held for this address.
  void Finished(const platform::UDPExchange& exchange) override {
    front_->EndAssociation(platform::EndpointText(exchange.ClientAddr));
  }

  // Must stay declared before socket_: members are initialised in this order, and socket_ is taken
  // from front_.
  std::shared_ptr<socks5::Server> front_;
  platform::UdpConnPtr socket_;
  std::vector<std::uint8_t> client_block_;
};

}  // namespace

Task<std::error_code> UpstreamHandler::TCPHandle(socks5::Server& front, platform::Conn& c,
                                                 const socks5::Request& request) {
  // The test is whether the hook gave a result, not whether it failed: a handled request comes
  // back as a present but empty error and ends here with success.
  if (auto done = co_await AskSocks5Middleman(hook_.get(), front, c, request)) co_return *done;
  if (request.Cmd == socks5::CmdUDP) co_return co_await front.AssociateAndWait(c, request);
  if (request.Cmd != socks5::CmdConnect) co_return socks5::ErrUnsupportCmd;
  co_return co_await Connect(c, request);
}

Task<std::error_code> UpstreamHandler::Connect(platform::Conn& c, const socks5::Request& request) {
  std::unique_ptr<UpstreamStream> stream;
  // Open only gets a view of this block, so it stays here during the call and is moved into the
  // watch's settings afterwards.
  std::vector<std::uint8_t> block = RequestBlock(request);
  if (auto ec = co_await upstream_->Open(block, stream)) {
    // No success reply has been written yet, so the client gets the failure as its answer to the
    // request.
    co_return co_await ErrorReply(request, c, OpenFailure(ec, request.Address(), *upstream_));
  }
  // The reply names this end of the server connection; it goes out before the server has
  // said anything, so an unreachable destination shows up as a connection that closes.
  socks5::AddressBytes bound = socks5::AddressOf(stream->conn().LocalAddr());
  socks5::Reply reply{.Ver = socks5::SocksVer,
                      .Rep = socks5::RepSuccess,
                      .Rsv = 0,
                      .Atyp = bound.type,
                      .BndAddr = bound.addr,
                      .BndPort = {bound.port[0], bound.port[1]}};
  // Must be complete before the relay starts, or the server's data could reach the client ahead of
  // the reply.
  if (auto ec = co_await reply.WriteTo(c)) co_return ec;
  platform::ConnSource fromApp(c);
  platform::ConnSink toApp(c);
  // Declared after the stream and the application's ends because it refers to them and must be
  // destroyed first. toApp goes to the relay unwrapped, as the watch learns of answers from the
  // server's source.
  SilentServerWatch watch(fromApp, stream->FromServer(), stream->ToServer(),
                          SilenceSettingsOf(*upstream_, *stream, std::move(block)));
  co_await platform::Relay(watch.FromApp(), toApp, watch.FromServer(), watch.ToServer(),
                           upstream_->Relaying());
  co_return std::error_code{};
}

Task<std::error_code> UpstreamHandler::UDPHandle(socks5::Server& front,
                                                 const platform::udp::endpoint& clientAddr,
                                                 const socks5::Datagram& datagram) {
  if (auto done = co_await AskSocks5Middleman(hook_.get(), front, clientAddr, datagram)) {
    co_return *done;
  }
  // The datagram without its reserved and fragment bytes.
  std::vector<std::uint8_t> plaintext;
  // Type, address, two port bytes and data: 10 bytes of data for an IPv4 destination make 1 + 4 +
  // 2 + 10 = 17.
  plaintext.reserve(1 + datagram.DstAddr.size() + 2 + datagram.Data.size());
  plaintext.push_back(datagram.Atyp);
  plaintext.insert(plaintext.end(), datagram.DstAddr.begin(), datagram.DstAddr.end());
  plaintext.insert(plaintext.end(), datagram.DstPort.begin(), datagram.DstPort.end());
  plaintext.insert(plaintext.end(), datagram.Data.begin(), datagram.Data.end());
  auto& exchanges = *front.UDPExchanges;
  std::vector<std::uint8_t> packet;
  std::shared_ptr<platform::UDPExchange> fresh;
  platform::UdpConnPtr remote;
  if (auto ec = co_await SendOrDial(exchanges, *upstream_, clientAddr, plaintext, packet, fresh,
                                    remote)) {
    co_return ec;
  }
  // With no fresh exchange, the datagram has already gone out through the one this client address
  // had, and nothing is left to set up.
  if (!fresh) co_return std::error_code{};
  // The replies share ownership of the front, keeping it and its UDP socket alive as long as the
  // exchange holds them; the front must therefore itself be owned by a shared_ptr.
  auto replies = std::make_shared<FrontReplies>(upstream_, front.shared_from_this(), clientAddr);
  co_return exchanges.Open(fresh, std::move(remote), packet, std::move(replies));
}

}  // namespace vexil
