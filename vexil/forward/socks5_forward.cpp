#include "vexil/forward/socks5_forward.h"

#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/relay.h"
#include "socks5/address.h"
#include "socks5/client.h"
#include "socks5/dial.h"
#include "vexil/errors.h"
#include "vexil/seams/error_reply.h"
#include "vexil/seams/socks5_hook.h"

namespace vexil {
namespace {

using platform::Task;

constexpr char kFirstRelay[] = "RUA";

bool AllZero(const std::vector<std::uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Where the upstream relays UDP: its reply's address, or, when that is the unspecified
// address, the upstream host itself on the reply's port.
std::string RelayAddressOf(const socks5::Reply& reply, const platform::Conn& upstream) {
  if (reply.Atyp == socks5::ATYPDomain || !AllZero(reply.BndAddr)) return reply.Address();
  unsigned port = reply.BndPort[0] << 8 | reply.BndPort[1];
  return platform::EndpointText(upstream.RemoteAddr().address(), static_cast<unsigned short>(port));
}

// The upstream learns nothing from the client's own UDP address: our datagrams come from
// another socket. An all-zero address of the request's family takes its place.
socks5::Request WithZeroAddress(const socks5::Request& request) {
  socks5::Request r = request;
  bool v4 = request.Atyp == socks5::ATYPIPv4 || request.Atyp == socks5::ATYPDomain;
  r.Atyp = v4 ? socks5::ATYPIPv4 : socks5::ATYPIPv6;
  r.DstAddr.assign(v4 ? 4 : 16, 0);
  r.DstPort = {0, 0};
  return r;
}

// CONNECT: the reply names our end of the control connection, then bytes flow.
Task<std::error_code> Relay(platform::Conn& conn, socks5::Reply reply, platform::Conn& upstream) {
  socks5::AddressBytes local = socks5::AddressOf(upstream.LocalAddr());
  reply.Atyp = local.type;
  reply.BndAddr = local.addr;
  reply.BndPort = {local.port[0], local.port[1]};
  if (auto ec = co_await reply.WriteTo(conn)) co_return ec;
  co_await platform::RelayConns(conn, upstream, {});
  co_return std::error_code{};
}

// Hands the upstream relay's datagrams back to the client as SOCKS5 datagrams that name the
// host that sent them, as the upstream named it.
class ForwardReplies final : public platform::ExchangeReplies {
 public:
  ForwardReplies(std::shared_ptr<socks5::Server> server, const platform::udp::endpoint& client)
      : server_(std::move(server)), socket_(server_->UDPConn()),
        key_(platform::EndpointText(client)) {}

  Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                              const platform::udp::endpoint&, std::span<std::uint8_t> buffer,
                              std::size_t room, std::size_t n) override {
    auto [ec, d] = socks5::NewDatagramFromBytes(buffer.subspan(room, n));
    if (!ec) {
      // Whole, whatever fragment number the upstream gave it.
      const std::uint8_t head[4] = {0, 0, 0, d.Atyp};
      std::array<asio::const_buffer, 4> out{
          asio::buffer(head), asio::buffer(d.DstAddr.data(), d.DstAddr.size()),
          asio::buffer(d.DstPort.data(), d.DstPort.size()),
          asio::buffer(d.Data.data(), d.Data.size())};
      ec = socket_->SendTo(out, exchange.ClientAddr);
    }
    if (ec) platform::Log(ec);
    co_return ec;
  }

  void Ended(const platform::UDPExchange&, std::error_code readError) override {
    if (readError) platform::Log(readError);
    server_->EndAssociation(key_);
  }

 private:
  std::shared_ptr<socks5::Server> server_;
  platform::UdpConnPtr socket_;
  std::string key_;
};

}  // namespace

void RelayAddresses::Remember(const asio::ip::address& client, const std::string& relay) {
  bool created = false;
  cache_.GetOrSet(kFirstRelay, [&] { return relay; }, created);
  cache_.Set(platform::IPText(client), relay);
}

void RelayAddresses::Forget(const asio::ip::address& client, const std::string& relay) {
  cache_.DeleteIf(platform::IPText(client), relay);
}

std::optional<std::string> RelayAddresses::Find(const asio::ip::address& client) const {
  if (auto own = cache_.Get(platform::IPText(client))) return own;
  return cache_.Get(kFirstRelay);
}

Task<std::error_code> ForwardHandle::TCPHandle(socks5::Server& server, platform::Conn& conn,
                                               const socks5::Request& request) {
  if (auto done = co_await AskSocks5Middleman(hook_.get(), server, conn, request)) co_return *done;
  const ForwardSettings& s = *settings_;
  std::unique_ptr<socks5::Client> client;
  if (auto ec = co_await socks5::Client::NewClient(s.Address, s.UserName, s.Password,
                                                   s.TCPTimeout, s.TCPDeadline, s.UDPDeadline,
                                                   client)) {
    co_return ec;
  }
  // The control connection is ours from Negotiate on, whatever happens.
  struct CloseUpstream {
    socks5::Client& c;
    ~CloseUpstream() {
      if (c.TCPConn) c.TCPConn->Close();
    }
  } close_upstream{*client};

  if (auto ec = co_await client->Negotiate()) co_return co_await ErrorReply(request, conn, ec);
  bool udp = request.Cmd == socks5::CmdUDP;
  // A named request, not a conditional temporary inside co_await (the g++ 12 rule,
  // platform/asio.h).
  const socks5::Request passed_on = udp ? WithZeroAddress(request) : request;
  auto [ec, reply] = co_await client->Request(passed_on);
  if (ec) co_return co_await ErrorReply(request, conn, ec);
  if (request.Cmd == socks5::CmdConnect) {
    co_return co_await Relay(conn, std::move(reply), *client->TCPConn);
  }
  if (!udp) co_return co_await ErrorReply(request, conn, socks5::ErrUnsupportCmd);
  // The upstream keeps its association while its control connection stays open: as long as
  // the client's, and the client's ends when the upstream's does.
  std::string relay = RelayAddressOf(reply, *client->TCPConn);
  auto client_ip = conn.RemoteAddr().address();
  relays_->Remember(client_ip, relay);
  auto held = co_await server.AssociateAndWait(conn, request, client->TCPConn.get());
  relays_->Forget(client_ip, relay);
  co_return held;
}

Task<std::error_code> ForwardHandle::UDPHandle(socks5::Server& server,
                                               const platform::udp::endpoint& clientAddr,
                                               const socks5::Datagram& datagram) {
  if (auto done = co_await AskSocks5Middleman(hook_.get(), server, clientAddr, datagram)) {
    co_return *done;
  }
  std::vector<std::uint8_t> bytes = datagram.Bytes();
  auto& exchanges = *server.UDPExchanges;
  std::shared_ptr<platform::UDPExchange> fresh;
  std::error_code sent;
  if (!exchanges.SendOrReserve(clientAddr, bytes, fresh, sent)) co_return sent;
  auto relay = relays_->Find(clientAddr.address());
  if (!relay) {
    exchanges.Abandon(fresh);
    co_return Errc::kNoRemoteUDPAddress;
  }
  platform::UdpConnPtr remote;
  if (auto ec = co_await socks5::Dial->DialUDP(*relay, remote)) {
    exchanges.Abandon(fresh);
    co_return ec;
  }
  auto replies = std::make_shared<ForwardReplies>(server.shared_from_this(), clientAddr);
  co_return exchanges.Open(fresh, std::move(remote), bytes, std::move(replies));
}

}  // namespace vexil
