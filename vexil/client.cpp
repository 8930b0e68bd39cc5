#include "vexil/client.h"

#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/stats.h"
#include "socks5/address.h"
#include "vexil/error_reply.h"
#include "vexil/errors.h"
#include "vexil/http_front.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// The address block of a request: type, address (a name keeps its length byte), port.
std::vector<std::uint8_t> RequestBlock(const socks5::Request& r) {
  std::vector<std::uint8_t> block;
  block.reserve(1 + r.DstAddr.size() + r.DstPort.size());
  block.push_back(r.Atyp);
  block.insert(block.end(), r.DstAddr.begin(), r.DstAddr.end());
  block.insert(block.end(), r.DstPort.begin(), r.DstPort.end());
  return block;
}

// The HTTP front's way upstream: one native stream per connection.
class NativeHTTPUpstream final : public HTTPUpstream {
 public:
  explicit NativeHTTPUpstream(const StreamSettings& settings) : settings_(settings) {}

  Task<std::error_code> Open(const std::string& destination) override {
    socks5::AddressBytes address;
    if (auto ec = socks5::ParseAddress(destination, address)) co_return ec;
    std::vector<std::uint8_t> block;
    socks5::AppendAddress(address, block);
    co_return co_await NativeStream::Open(settings_, std::move(block), stream_);
  }
  Task<std::error_code> SendFirst(std::span<const std::uint8_t> data) override {
    co_return (co_await stream_->SendFrame(data)).ec;
  }
  Task<void> Relay(platform::Conn& app) override { co_await stream_->Relay(app); }

 private:
  const StreamSettings& settings_;
  std::unique_ptr<NativeStream> stream_;
};

}  // namespace

Task<std::error_code> Client::NewClient(std::string addr, std::string ip, std::string server,
                                        std::string password, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline, int udpSessionTime,
                                        std::shared_ptr<Client>& out) {
  auto client = std::make_shared<Client>();
  if (auto ec = co_await socks5::Server::NewClassicServer(addr, ip, "", "", tcpTimeout,
                                                          tcpDeadline, udpDeadline,
                                                          udpSessionTime, client->Server)) {
    co_return ec;
  }
  client->Settings.RemoteAddr = std::move(server);
  client->Settings.Password = std::move(password);
  client->Settings.TCPTimeout = tcpTimeout;
  client->Settings.TCPDeadline = tcpDeadline;
  client->UDPDeadline = udpDeadline;
  out = std::move(client);
  co_return std::error_code{};
}

Task<std::error_code> Client::ListenAndServe() { return Server->Run(shared_from_this()); }

Task<std::error_code> Client::ListenAndServeHTTP() {
  auto self = shared_from_this();
  co_return co_await vexil::ListenAndServeHTTP(
      Server->TCPAddr, Settings.TCPTimeout, Settings.TCPDeadline, HTTPMiddleman,
      [self] { return std::make_unique<NativeHTTPUpstream>(self->Settings); }, TCPListen);
}

std::error_code Client::Shutdown() {
  if (auto listener = TCPListen) {
    asio::dispatch(listener->get_executor(), [listener] {
      std::error_code ignored;
      listener->close(ignored);
    });
  }
  return Server->Stop();
}

Task<std::error_code> Client::TCPHandle(socks5::Server& front, platform::Conn& c,
                                        const socks5::Request& request) {
  if (Socks5Middleman) {
    auto [handled, ec] = co_await Socks5Middleman->TCPHandle(front, c, request);
    if (ec && !handled) co_return co_await ErrorReply(request, c, ec);
    if (ec || handled) co_return ec;
  }
  if (request.Cmd == socks5::CmdUDP) co_return co_await front.AssociateAndWait(c, request);
  if (request.Cmd != socks5::CmdConnect) co_return socks5::ErrUnsupportCmd;
  co_return co_await Connect(c, request);
}

Task<std::error_code> Client::Connect(platform::Conn& c, const socks5::Request& request) {
  std::unique_ptr<NativeStream> stream;
  if (auto ec = co_await NativeStream::Open(Settings, RequestBlock(request), stream)) {
    co_return co_await ErrorReply(request, c, ec);
  }
  // The reply names this end of the server connection; it goes out before the server has
  // said anything, so an unreachable destination shows up as a connection that closes.
  socks5::AddressBytes bound;
  if (auto ec = socks5::ParseAddress(platform::EndpointText(stream->server().LocalAddr()), bound)) {
    co_return co_await ErrorReply(request, c, ec);
  }
  socks5::Reply reply;
  reply.Ver = socks5::SocksVer;
  reply.Rep = socks5::RepSuccess;
  reply.Atyp = bound.type;
  reply.BndAddr = bound.addr;
  reply.BndPort.assign(bound.port, bound.port + 2);
  if (auto ec = co_await reply.WriteTo(c)) co_return ec;
  co_await stream->Relay(c);
  co_return std::error_code{};
}

Task<std::error_code> Client::UDPHandle(socks5::Server& front, const platform::udp::endpoint& a,
                                        const socks5::Datagram& datagram) {
  if (Socks5Middleman) {
    auto [handled, ec] = co_await Socks5Middleman->UDPHandle(front, a, datagram);
    if (ec || handled) co_return ec;
  }
  // The datagram without its reserved and fragment bytes.
  std::vector<std::uint8_t> plaintext;
  plaintext.reserve(1 + datagram.DstAddr.size() + 2 + datagram.Data.size());
  plaintext.push_back(datagram.Atyp);
  plaintext.insert(plaintext.end(), datagram.DstAddr.begin(), datagram.DstAddr.end());
  plaintext.insert(plaintext.end(), datagram.DstPort.begin(), datagram.DstPort.end());
  plaintext.insert(plaintext.end(), datagram.Data.begin(), datagram.Data.end());

  std::string key = platform::EndpointText(a);
  if (auto exchange = front.UDPExchanges->Get(key)) {
    co_return SendThrough(**exchange, std::move(plaintext));
  }
  platform::UdpConnPtr remote;
  if (auto ec = co_await Dial->DialUDP(Settings.RemoteAddr, remote)) co_return ec;
  auto exchange = std::make_shared<socks5::UDPExchange>(socks5::UDPExchange{a, remote});
  if (auto ec = SendThrough(*exchange, std::move(plaintext))) {
    remote->Close();
    co_return ec;
  }
  front.UDPExchanges->Set(key, exchange);
  auto ex = remote->get_executor();
  platform::Spawn(ex, ExchangeReplies(front.shared_from_this(), std::move(exchange)));
  co_return std::error_code{};
}

std::error_code Client::SendThrough(socks5::UDPExchange& exchange,
                                    std::vector<std::uint8_t> plaintext) {
  if (auto ec = PrependToken(Settings.TokenGetter.get(), plaintext)) return ec;
  std::vector<std::uint8_t> packet;
  if (auto ec = Encrypt(Settings.Password, plaintext, packet)) return ec;
  return exchange.RemoteConn->Send(asio::buffer(packet));
}

// Packets from the server for one application address, handed back as SOCKS5 datagrams that
// name the application's own address, until none comes within the UDP deadline.
Task<void> Client::ExchangeReplies(std::shared_ptr<socks5::Server> front,
                                   std::shared_ptr<socks5::UDPExchange> exchange) {
  auto self = shared_from_this();
  auto& stats = platform::Stats();
  stats.exchanges.fetch_add(1, std::memory_order_relaxed);
  std::string key = platform::EndpointText(exchange->ClientAddr);
  auto packet = std::make_unique_for_overwrite<std::uint8_t[]>(platform::kDatagramBuffer);
  auto& remote = *exchange->RemoteConn;
  // Every datagram handed back names the application's own address: reserved and fragment
  // bytes, then that address block.
  std::vector<std::uint8_t> header{0, 0, 0};
  socks5::AddressBytes own;
  std::error_code ec = socks5::ParseAddress(key, own);
  if (ec) platform::Log(ec);
  socks5::AppendAddress(own, header);
  while (!ec) {
    if (front->UDPDeadline != 0) {
      remote.SetDeadline(platform::Clock::now() + std::chrono::seconds(front->UDPDeadline));
    }
    auto [rec, n] = co_await remote.Receive(asio::buffer(packet.get(), platform::kDatagramBuffer));
    if (rec) break;
    DecryptedPacket opened;
    if (auto dec = Decrypt(Settings.Password, {packet.get(), n}, nullptr, opened)) {
      platform::Log(dec);
      break;
    }
    if (opened.expired) {
      co_await platform::Sleep(ExpiredWait());
      platform::Log(make_error_code(Errc::kExpiredRequest));
      break;
    }
    std::array<asio::const_buffer, 2> datagram{asio::buffer(header),
                                               asio::buffer(opened.data.data(), opened.data.size())};
    if (front->UDPConn->SendTo(datagram, exchange->ClientAddr)) break;
  }
  front->EndExchange(key, *exchange);
  stats.exchanges.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

Task<std::error_code> NewClientAndRun(bool http, std::string listen, std::string ip,
                                      std::string server, std::string password, int tcpTimeout,
                                      int tcpDeadline, int udpDeadline, int udpSessionTime) {
  std::shared_ptr<Client> client;
  if (auto ec = co_await Client::NewClient(std::move(listen), std::move(ip), std::move(server),
                                           std::move(password), tcpTimeout, tcpDeadline,
                                           udpDeadline, udpSessionTime, client)) {
    co_return ec;
  }
  co_return co_await (http ? client->ListenAndServeHTTP() : client->ListenAndServe());
}

}  // namespace

Task<std::error_code> RunClient(std::string listen, std::string ip, std::string server,
                                std::string password, int tcpTimeout, int tcpDeadline,
                                int udpDeadline, int udpSessionTime) {
  return NewClientAndRun(false, std::move(listen), std::move(ip), std::move(server),
                         std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                         udpSessionTime);
}

Task<std::error_code> RunClientAsHTTP(std::string listen, std::string ip, std::string server,
                                      std::string password, int tcpTimeout, int tcpDeadline,
                                      int udpDeadline, int udpSessionTime) {
  return NewClientAndRun(true, std::move(listen), std::move(ip), std::move(server),
                         std::move(password), tcpTimeout, tcpDeadline, udpDeadline,
                         udpSessionTime);
}

}  // namespace vexil
