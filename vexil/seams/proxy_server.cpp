#include "vexil/seams/proxy_server.h"

#include "cryptutil/errors.h"
#include "platform/conn_record.h"
#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/lookup_share.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "socks5/address.h"
#include "vexil/errors.h"
#include "vexil/seams/destination.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;
using namespace asio::experimental::awaitable_operators;

// Hands an exchange's replies back to its client: the address block of the host that sent the
// reply in front of its data, sealed by the protocol, sent from the server's UDP socket.
class ServerReplies final : public platform::ExchangeReplies {
 public:
  ServerReplies(std::shared_ptr<const ServerProtocol> protocol, platform::UdpConnPtr socket)
      : protocol_(std::move(protocol)), socket_(std::move(socket)) {}

  Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                              const platform::udp::endpoint& sender, std::span<std::uint8_t> buffer,
                              std::size_t room, std::size_t n) override {
    std::uint8_t block[socks5::kMaxIPBlock];
    std::size_t size = socks5::PutAddress(sender.address(), sender.port(), block);
    std::size_t start = room - size;
    std::copy(block, block + size, buffer.data() + start);
    if (auto ec = protocol_->SealPacket(buffer.subspan(start, size + n), packet_)) {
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
  std::vector<std::uint8_t> packet_;
};

// Whether a first block came but did not open or parse: what a wrong password looks like.
bool IsUnreadableBlock(std::error_code ec) {
  if (platform::Wraps(ec, cryptutil::Errc::kAuthFailed)) return true;
  return ec.default_error_condition().category() == ErrcCategory() &&
         !platform::Wraps(ec, Errc::kExpiredRequest);
}

// A stream whose first block could not be read: the client named (where the text does not
// name it already), and the likely cause for a block that came but does not read.
std::error_code FirstBlockFailure(std::error_code ec, const platform::tcp::endpoint& client) {
  const std::string peer = platform::EndpointText(client);
  std::string text = ec.message();
  if (text.find(peer) == std::string::npos) text = "client " + peer + ": " + text;
  if (IsUnreadableBlock(ec)) text += " (a wrong password, or a client of another kind)";
  return platform::WithText(std::move(text), ec);
}

}  // namespace

Task<void> ProxyServer::Failed(std::error_code ec, asio::ip::address source,
                               platform::Conn* conn) {
  auto protocol = protocol_;
  if (auto wait = protocol->WaitBeforeReporting(ec); wait.count() > 0) {
    // Past the bound the failure is reported at once: the newest waits are the ones let go.
    platform::SourceQuota::Place held(held_waits_, source);
    if (held.taken()) {
      // A peer that has gone learns nothing from the wait: its connection is let go with it.
      if (conn != nullptr) {
        co_await (platform::Sleep(wait) || conn->UntilPeerCloses());
      } else {
        co_await platform::Sleep(wait);
      }
    }
  }
  LogFailure(ec, conn == nullptr);
}

Task<std::error_code> ProxyServer::TCPHandle(platform::Conn& c) {
  Freeze();
  auto protocol = protocol_;
  std::string destination;
  std::unique_ptr<ServerStream> stream;
  if (auto ec = co_await protocol->Accept(c, destination, stream)) {
    co_return FirstBlockFailure(ec, c.RemoteAddr());
  }
  if (destination.empty()) co_return std::error_code{};
  platform::NoteDestination(c, destination);

  std::unique_ptr<platform::TcpConn> remote;
  auto dial = DialWithSettings(destination, TCPTimeout, TCPDeadline, remote);
  if (auto ec = co_await platform::WithLookupShare(c.RemoteAddr().address(), destination,
                                                   std::move(dial))) {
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
  std::string destination;
  if (auto ec = DestinationOf(p.atyp, p.addr, p.port, destination)) co_return ec;
  // Each datagram goes where it names, through its client address's one socket.
  platform::udp::endpoint to;
  auto resolve = Dial->ResolveUDP(destination, to);
  if (auto ec = co_await platform::WithLookupShare(clientAddr.address(), destination,
                                                   std::move(resolve))) {
    co_return ec;
  }
  auto ex = co_await asio::this_coro::executor;
  auto socket = UDPConn();
  co_return UDPExchanges->SendTo(ex, clientAddr, to, p.data,
                                 [&] { return std::make_shared<ServerReplies>(protocol, socket); });
}

}  // namespace vexil
