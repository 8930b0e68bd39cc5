#include "vexil/forward/tproxy.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "socks5/address.h"
#include "tproxy/listener_sockets.h"
#include "tproxy/sockets.h"
#include "vexil/errors.h"
#include "vexil/forward/tproxy_replies.h"
#include "vexil/seams/upstream_exchange.h"
#include "vexil/seams/upstream_relay.h"

namespace vexil {

using platform::Task;
using platform::udp;

Tproxy::Tproxy() : NativePortService(tproxy::TransparentSockets()) {}

Task<std::error_code> Tproxy::NewTproxy(std::string addr, std::string server, std::string password,
                                        int tcpTimeout, int tcpDeadline, int udpDeadline,
                                        std::shared_ptr<Tproxy>& out) {
  auto t = std::make_shared<Tproxy>();
  if (auto ec = co_await t->InitNative(addr, server, std::move(password), tcpTimeout, tcpDeadline,
                                       udpDeadline)) {
    co_return ec;
  }
  out = std::move(t);
  co_return std::error_code{};
}

Task<std::error_code> Tproxy::TCPHandle(platform::Conn& c) {
  Freeze();
  // The diversion kept the destination: it is this end of the accepted connection.
  std::vector<std::uint8_t> block;
  socks5::AppendAddress(socks5::AddressOf(c.LocalAddr()), block);
  co_return co_await RelayThroughUpstream(upstream_, block, c);
}

Task<std::error_code> Tproxy::UDPHandle(udp::endpoint, std::span<std::uint8_t>) {
  co_return Errc::kNoDestination;
}

Task<std::error_code> Tproxy::UDPHandle(udp::endpoint source, udp::endpoint destination,
                                        std::span<const std::uint8_t> data) {
  Freeze();
  auto upstream = upstream_;
  // This datagram's own destination goes into its packet.
  std::vector<std::uint8_t> plaintext;
  socks5::AppendAddress(socks5::AddressOf(destination), plaintext);
  plaintext.insert(plaintext.end(), data.begin(), data.end());
  auto exchanges = UDPExchanges;
  std::vector<std::uint8_t> packet;
  std::shared_ptr<platform::UDPExchange> fresh;
  platform::UdpConnPtr remote;
  if (auto ec = co_await SendOrDial(*exchanges, *upstream, source, plaintext, packet, fresh,
                                    remote)) {
    co_return ec;
  }
  if (!fresh) co_return std::error_code{};
  // The first destination's reply socket is made now: a bind that fails drops this datagram
  // and leaves no exchange behind.
  platform::UdpConnPtr local;
  if (auto ec = tproxy::DialUDP("udp", remote->get_executor(), destination, source, local)) {
    exchanges->Abandon(fresh);
    remote->Close();
    co_return platform::WithText("src: " + platform::EndpointText(destination) +
                                     " dst: " + platform::EndpointText(source) + " " +
                                     ec.message(),
                                 ec);
  }
  auto self = std::static_pointer_cast<Tproxy>(shared_from_this());
  auto replies = std::make_shared<TproxyReplies>(
      upstream, [self, source](platform::UdpConnPtr socket, udp::endpoint to) {
        platform::Spawn(socket->get_executor(), ServeLocalConn(self, socket, source, to));
      });
  replies->Adopt(destination, local);
  if (auto ec = exchanges->Open(fresh, std::move(remote), packet, replies)) {
    replies->CloseAll();
    co_return ec;
  }
  platform::Spawn(local->get_executor(), ServeLocalConn(self, local, source, destination));
  co_return std::error_code{};
}

// The kernel hands the application's later datagrams to a host that answered to that host's
// reply socket, not to the listening socket: it is bound to that address and connected to the
// application, the closest match. They go through the exchange like the others, until the
// socket closes.
Task<void> Tproxy::ServeLocalConn(std::shared_ptr<Tproxy> self, platform::UdpConnPtr local,
                                  udp::endpoint source, udp::endpoint destination) {
  for (;;) {
    // An idle exchange holds no buffer here; each datagram gets a fresh one, as on the
    // listening socket.
    if (co_await local->WaitReadable()) co_return;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(platform::kDatagramBuffer);
    auto [ec, n] = co_await local->Receive(asio::buffer(buffer.get(), platform::kDatagramBuffer));
    if (ec && local->Closed()) co_return;
    if (ec) continue;  // an ICMP report about an earlier reply: the socket goes on
    if (n == 0) continue;  // nothing to carry, as on the listening socket
    if (auto failed = co_await self->UDPHandle(source, destination, {buffer.get(), n})) {
      platform::Log(failed);
    }
  }
}

Task<std::error_code> RunTproxy(std::string addr, std::string server, std::string password,
                                int tcpTimeout, int tcpDeadline, int udpDeadline) {
  std::shared_ptr<Tproxy> t;
  if (auto ec = co_await Tproxy::NewTproxy(std::move(addr), std::move(server),
                                           std::move(password), tcpTimeout, tcpDeadline,
                                           udpDeadline, t)) {
    co_return ec;
  }
  co_return co_await t->ListenAndServe();
}

}  // namespace vexil
