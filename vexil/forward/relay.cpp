#include "vexil/forward/relay.h"

#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/relay.h"
#include "platform/resolve.h"
#include "platform/splice_relay.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// Replies go back unchanged from the relay's listening socket; a failed send and the end of
// an exchange by a failed read (its deadline included) are logged.
class RelayReplies final : public platform::ExchangeReplies {
 public:
  explicit RelayReplies(platform::UdpConnPtr socket) : socket_(std::move(socket)) {}

  Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                              const platform::udp::endpoint&, std::span<std::uint8_t> buffer,
                              std::size_t room, std::size_t n) override {
    std::error_code sent = socket_->SendTo(asio::buffer(buffer.data() + room, n),
                                           exchange.ClientAddr);
    if (sent) platform::Log(sent);
    co_return sent;
  }

  void Ended(const platform::UDPExchange&, std::error_code readError) override {
    if (readError) platform::Log(readError);
  }

 private:
  platform::UdpConnPtr socket_;
};

}  // namespace

Task<std::error_code> Relay::NewRelay(std::string listen, std::string remote, int tcpTimeout,
                                      int tcpDeadline, int udpDeadline,
                                      std::shared_ptr<Relay>& out) {
  auto relay = std::make_shared<Relay>();
  if (auto ec = co_await relay->Init(listen, tcpTimeout, tcpDeadline, udpDeadline)) co_return ec;
  if (auto ec = co_await platform::ResolveTCP(remote, relay->RemoteTCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(remote, relay->RemoteUDPAddr)) co_return ec;
  out = std::move(relay);
  co_return std::error_code{};
}

Task<std::error_code> Relay::TCPHandle(platform::Conn& c) {
  const std::string destination = platform::EndpointText(RemoteTCPAddr);
  platform::NoteDestination(c, destination);
  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await DialWithSettings(destination, TCPTimeout, TCPDeadline, remote)) {
    co_return ec;
  }
  // The deadline, when set, was set once on each connection: it bounds the whole life.
  platform::RelayPolicy policy{.rearmDeadline = 0};
  // The bytes are never looked at: between two TCP connections they go through the kernel.
  if (auto* accepted = dynamic_cast<platform::TcpConn*>(&c)) {
    co_await platform::SpliceConns(*accepted, *remote, policy);
  } else {
    co_await platform::RelayConns(c, *remote, policy);
  }
  co_return std::error_code{};
}

Task<std::error_code> Relay::UDPHandle(platform::udp::endpoint clientAddr,
                                       std::span<std::uint8_t> data) {
  Freeze();
  // Finding and reserving the client's exchange is one step, so two datagrams of a new client
  // that arrive together share one socket (and the remote sees one source port).
  std::shared_ptr<platform::UDPExchange> fresh;
  std::error_code sent;
  if (!UDPExchanges->SendOrReserve(clientAddr, data, fresh, sent)) co_return sent;
  platform::UdpConnPtr remote;
  if (auto ec = co_await Dial->DialUDP(platform::EndpointText(RemoteUDPAddr), remote)) {
    UDPExchanges->Abandon(fresh);
    co_return ec;
  }
  co_return UDPExchanges->Open(fresh, std::move(remote), data,
                               std::make_shared<RelayReplies>(UDPConn()));
}

Task<std::error_code> RunRelay(std::string listen, std::string remote, int tcpTimeout,
                               int tcpDeadline, int udpDeadline) {
  std::shared_ptr<Relay> relay;
  if (auto ec = co_await Relay::NewRelay(std::move(listen), std::move(remote), tcpTimeout,
                                         tcpDeadline, udpDeadline, relay)) {
    co_return ec;
  }
  co_return co_await relay->ListenAndServe();
}

}  // namespace vexil
