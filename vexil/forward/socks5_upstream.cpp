/*
 * Carries each stream of the HTTP front through a SOCKS5 proxy. Open turns the destination's
 * address block into a CONNECT request, has a client dial the proxy through the shared
 * ProxyDialer, negotiates, sends the request and moves the resulting TCP connection into a
 * PlainStream. After that the bytes travel without framing, because the stream reads and writes
 * that connection directly. The caller's out is assigned only when all these steps have succeeded.
 */
#include "vexil/forward/socks5_upstream.h"

#include "socks5/client.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

using platform::Task;

// Reaches the proxy: a 30-second connect, then keep-alive switched on with a 30-second period.
class ProxyDialer final : public cryptutil::Dialer {
 public:
  Task<std::error_code> DialTCP(std::string_view address,
                                std::unique_ptr<platform::TcpConn>& out) override {
    std::unique_ptr<platform::TcpConn> c;
    if (auto ec = co_await dial_.DialTCP(address, c)) co_return ec;
    std::error_code ec;
    c->socket().set_option(asio::socket_base::keep_alive(true), ec);
    if (!ec) ec = c->SetKeepAlive(kSocks5ProxyKeepAliveSeconds);
    // A connection without its keep-alive counts as a failed dial: it is closed here and out stays
    // untouched.
    if (ec) {
      c->Close();
      co_return ec;
    }
    out = std::move(c);
    co_return std::error_code{};
  }
  Task<std::error_code> DialUDP(std::string_view address, platform::UdpConnPtr& out) override {
    return dial_.DialUDP(address, out);
  }

 private:
  cryptutil::Dial dial_{std::chrono::seconds(kSocks5ProxyDialSeconds)};
};

// One dialer serves all streams. Being static, it outlives the coroutines that hand its address to
// a client.
ProxyDialer& Socks5ProxyDial() {
  static ProxyDialer dialer;
  return dialer;
}

class PlainStream final : public UpstreamStream {
 public:
  explicit PlainStream(std::unique_ptr<platform::TcpConn> c)
      : conn_(std::move(c)), from_(*conn_), to_(*conn_) {}
  platform::Conn& conn() override { return *conn_; }
  Task<std::error_code> SendFirst(std::span<const std::uint8_t> data) override {
    co_return (co_await conn_->Write(asio::buffer(data.data(), data.size()))).ec;
  }
  platform::RelaySource& FromServer() override { return from_; }
  platform::RelaySink& ToServer() override { return to_; }

 private:
  // Must stay declared before from_ and to_: members are initialised in this order, and both are
  // built from *conn_.
  std::unique_ptr<platform::TcpConn> conn_;
  platform::ConnSource from_;
  platform::ConnSink to_;
};

// A CONNECT for the destination of an address block: type, address (a name with its length
// byte), two port bytes.
std::error_code ConnectRequest(std::span<const std::uint8_t> block, socks5::Request& out) {
  if (block.size() < 1 + 1 + 2) return Errc::kNoDestination;
  out = socks5::Request{.Ver = socks5::SocksVer,
                        .Cmd = socks5::CmdConnect,
                        .Rsv = 0,
                        .Atyp = block[0],
                        .DstAddr = {block.begin() + 1, block.end() - 2},
                        .DstPort = {block.end() - 2, block.end()}};
  return {};
}

}  // namespace

Task<std::error_code> Socks5Upstream::Open(std::span<const std::uint8_t> block,
                                           std::unique_ptr<UpstreamStream>& out) const {
  socks5::Request request;
  if (auto ec = ConnectRequest(block, request)) co_return ec;
  std::unique_ptr<socks5::Client> client;
  if (auto ec = co_await socks5::Client::NewClient(settings_.Address, "", "", settings_.Timeout,
                                                   settings_.Deadline, 0, client,
                                                   &Socks5ProxyDial())) {
    co_return ec;
  }
  auto ec = co_await client->Negotiate();
  if (!ec) ec = (co_await client->Request(request)).ec;
  if (ec) {
    // The client may hold no connection at this point, hence the test before closing.
    if (client->TCPConn) client->TCPConn->Close();
    co_return ec;
  }
  out = std::make_unique<PlainStream>(std::move(client->TCPConn));
  co_return std::error_code{};
}

}  // namespace vexil
