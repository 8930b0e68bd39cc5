/*
 * Forwards a local port to one fixed destination through a native server. Prepare turns ToAddr
 * into an address block once; TCPHandle opens a relay with that block, and UDPHandle puts it in
 * front of each datagram before sending it through the client's exchange. When a datagram needs a
 * new exchange, a TunnelReplies is attached to it and returns the answers to the client.
 */
#include "vexil/forward/tunnel.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "socks5/address.h"
#include "vexil/native/native_upstream.h"
#include "vexil/seams/upstream_exchange.h"
#include "vexil/seams/upstream_relay.h"
#include "vexil/seams/upstream_replies.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// The server's packets for one local client: their payloads go back bare from the tunnel's
// listening socket.
class TunnelReplies final : public UpstreamReplies {
 public:
  TunnelReplies(std::shared_ptr<const Upstream> upstream, platform::UdpConnPtr socket)
      : UpstreamReplies(std::move(upstream)), socket_(std::move(socket)) {}

 private:
  std::error_code Deliver(const platform::UDPExchange& exchange,
                          const OpenedPacket& reply) override {
    // The sender named in the reply is not looked at: with a single destination, the client only
    // needs the data, coming from the address it wrote to.
    return socket_->SendTo(asio::buffer(reply.data.data(), reply.data.size()),
                           exchange.ClientAddr);
  }

  platform::UdpConnPtr socket_;
};

}  // namespace

Task<std::error_code> Tunnel::NewTunnel(std::string listen, std::string to, std::string server,
                                        std::string password, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline, std::shared_ptr<Tunnel>& out) {
  auto tunnel = std::make_shared<Tunnel>();
  if (auto ec = co_await tunnel->InitNative(listen, server, std::move(password), tcpTimeout,
                                            tcpDeadline, udpDeadline)) {
    co_return ec;
  }
  // Only stored here. A malformed destination therefore does not fail construction; it shows up in
  // Prepare and is returned by the handlers.
  tunnel->ToAddr = std::move(to);
  out = std::move(tunnel);
  co_return std::error_code{};
}

void Tunnel::Prepare() {
  socks5::AddressBytes to;
  destination_error_ = socks5::ParseAddress(ToAddr, to);
  // On a parse error destination_ stays empty, which is why both handlers test destination_error_
  // before using it.
  if (!destination_error_) socks5::AppendAddress(to, destination_);
  NativePortService::Prepare();
}

Task<std::error_code> Tunnel::TCPHandle(platform::Conn& c) {
  // Comes before the first look at destination_error_ and destination_, here and in UDPHandle.
  Freeze();
  if (destination_error_) co_return destination_error_;
  co_return co_await RelayThroughUpstream(upstream_, destination_, c);
}

Task<std::error_code> Tunnel::UDPHandle(platform::udp::endpoint clientAddr,
                                        std::span<std::uint8_t> data) {
  Freeze();
  if (destination_error_) co_return destination_error_;
  // This copy, like that of UDPExchanges below, keeps the object alive while the coroutine is
  // suspended in SendOrDial.
  auto upstream = upstream_;
  // Address block first, then the data: a 7-byte IPv4 block and 100 bytes of data make 107 bytes
  // of plaintext.
  std::vector<std::uint8_t> plaintext(destination_);
  plaintext.insert(plaintext.end(), data.begin(), data.end());
  auto exchanges = UDPExchanges;
  std::vector<std::uint8_t> packet;
  std::shared_ptr<platform::UDPExchange> fresh;
  platform::UdpConnPtr remote;
  if (auto ec = co_await SendOrDial(*exchanges, *upstream, clientAddr, plaintext, packet, fresh,
                                    remote)) {
    co_return ec;
  }
  // No new exchange means there is nothing to open. Otherwise the dialled socket, the packet and a
  // reply handler go to Open together.
  if (!fresh) co_return std::error_code{};
  co_return exchanges->Open(fresh, std::move(remote), packet,
                            std::make_shared<TunnelReplies>(upstream, UDPConn()));
}

Task<std::error_code> RunTunnel(std::string listen, std::string to, std::string server,
                                std::string password, int tcpTimeout, int tcpDeadline,
                                int udpDeadline) {
  std::shared_ptr<Tunnel> tunnel;
  if (auto ec = co_await Tunnel::NewTunnel(std::move(listen), std::move(to), std::move(server),
                                           std::move(password), tcpTimeout, tcpDeadline,
                                           udpDeadline, tunnel)) {
    co_return ec;
  }
  co_return co_await tunnel->ListenAndServe();
}

}  // namespace vexil
