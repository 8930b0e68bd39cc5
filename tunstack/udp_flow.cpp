/*
 * Carries one UDP flow with four coroutines that share the flow object. `run` sets up the
 * association and then receives answers itself, while toRelay sends the queued datagrams,
 * watchControl follows the control connection and watchIdle the clock. Whichever ends first calls
 * Close, which sets ended_ and closes or cancels what the others wait on, so that they end too.
 * Datagrams may be queued from the start, but toRelay begins only after associate has filled in
 * relay_.
 */
#include "tunstack/udp_flow.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>

#include "tunstack/build.h"
#include "tunstack/conn_id.h"
#include "tunstack/local_socks.h"
#include "tunstack/minisocks/messages.h"
#include "tunstack/minisocks/tasks.h"
#include "tunstack/minisocks/udp_request.h"

namespace tunstack {
namespace {

constexpr std::size_t kQueuedDatagrams = 100;
constexpr int kDialAttempts = 2;
// Set once the dial has succeeded, so it bounds the exchange on the control connection and not the
// dialling.
constexpr auto kSetupDeadline = std::chrono::seconds(60);

// The SOCKS5 header in front of every datagram to `remote`: they all go to the one destination.
std::vector<std::uint8_t> RelayHeader(const UdpFlowEnds& ends) {
  // Packed once with empty data; toRelay sends it as the first of two buffers, so payloads need no
  // copying.
  minisocks::UDPRequest header{0, minisocks::kAddrIPv4, dottedIP(ends.remoteIP), ends.remotePort, {}};
  return minisocks::PackUDPRequest(header);
}

}  // namespace

udpConnTrack::udpConnTrack(asio::any_io_executor ex, std::shared_ptr<UdpFlowContext> context, std::string id,
                           UdpFlowEnds ends, bool isDNS, OnEnd onEnd)
    : ex_(ex),
      context_(std::move(context)),
      id_(std::move(id)),
      ends_(ends),
      isDNS_(isDNS),
      onEnd_(std::move(onEnd)),
      header_(RelayHeader(ends)),
      fromTunCh_(ex, kQueuedDatagrams),
      idleTimer_(ex),
      lastActivity_(Clock::now()) {}

void udpConnTrack::Start(Self self) {
  // Copied out first: argument evaluation order is unspecified, so `self` could be moved from
  // before ex_ was read.
  auto ex = self->ex_;
  asio::co_spawn(ex, run(std::move(self)), asio::detached);
}

bool udpConnTrack::newPacket(UDPPacketPtr p) {
  if (ended_) return false;
  return fromTunCh_.try_send(std::error_code{}, std::move(p));
}

void udpConnTrack::Close() {
  if (ended_) return;
  // Set before anything is closed, so a nested call returns at once and a coroutine that wakes up
  // sees that the flow is over.
  ended_ = true;
  fromTunCh_.close();
  idleTimer_.cancel();
  // Either may still be null when the flow ends during associate.
  if (socksConn_) socksConn_->Close();
  if (udpBind_) udpBind_->Close();
  // Taken out first: the table may hold the last reference to this flow.
  OnEnd onEnd = std::move(onEnd_);
  // The callback is given *this and may erase the table's reference, so whoever calls Close must
  // hold the flow until it returns.
  if (onEnd) onEnd(*this);
}

platform::Task<void> udpConnTrack::run(Self self) {
  // Awaitables built before they are awaited (the g++ 12 rule, platform/asio.h).
  auto association = self->associate();
  if (!co_await std::move(association)) {
    self->Close();
    co_return;
  }
  // Restarts the idle period, so the time spent on setup does not count against it.
  self->touch();
  asio::co_spawn(self->ex_, toRelay(self), asio::detached);
  asio::co_spawn(self->ex_, watchControl(self), asio::detached);
  asio::co_spawn(self->ex_, watchIdle(self), asio::detached);
  auto answers = self->fromRelay();
  co_await std::move(answers);
}

platform::Task<bool> udpConnTrack::associate() {
  std::unique_ptr<minisocks::SocksConn> dialled;
  for (int attempt = 0; attempt < kDialAttempts && !dialled; ++attempt) {
    // dialLocalSocks gives a true value on failure; the reset keeps `dialled` null so that the
    // loop tries again.
    if (co_await dialLocalSocks(context_->localSocksAddr, dialled)) dialled.reset();
  }
  if (!dialled) co_return false;
  socksConn_ = std::move(dialled);
  // Close found socksConn_ still null then, so the new connection has to be closed here.
  if (ended_) {  // closed while dialling
    socksConn_->Close();
    co_return false;
  }
  platform::Conn& conn = *socksConn_;
  conn.SetDeadline(platform::Clock::now() + kSetupDeadline);

  // The flow's own socket on the address that reaches the proxy, declared in the request.
  if (platform::UdpConn::Listen(ex_, {conn.LocalAddr().address(), 0}, udpBind_)) co_return false;
  // Listening on port 0 lets the system pick one, so the actual port is read back before it is
  // declared to the proxy.
  platform::udp::endpoint own = udpBind_->LocalAddr();
  minisocks::SocksRequest request{minisocks::kCmdUDPAssociate,
                                  own.address().is_v4() ? minisocks::kAddrIPv4 : minisocks::kAddrIPv6,
                                  own.address().to_string(), own.port()};
  if (auto written = co_await minisocks::WriteSocksRequest(conn, request); written.error) co_return false;
  auto [ec, reply] = co_await minisocks::ReadSocksReply(conn);
  if (ec || reply.Rep != minisocks::kRepSucceeded) co_return false;
  auto resolve = minisocks::SocksAddrToNetAddr("udp", reply.BndHost, reply.BndPort);
  auto relay = co_await std::move(resolve);
  if (!relay || ended_) co_return false;
  relay_ = relay->UDP();
  // Lifts the setup deadline, as the control connection must now stay open as long as the flow.
  conn.SetDeadline({});
  co_return true;
}

platform::Task<void> udpConnTrack::toRelay(Self self) {
  for (;;) {
    auto [ec, p] = co_await self->fromTunCh_.async_receive(platform::use_tuple);
    if (ec || self->ended_) break;
    self->touch();
    const std::array<asio::const_buffer, 2> datagram = {
        asio::buffer(self->header_), asio::buffer(p->udp.Payload.data(), p->udp.Payload.size())};
    if (self->udpBind_->SendTo(datagram, self->relay_)) break;
  }
  self->Close();
}

platform::Task<void> udpConnTrack::fromRelay() {
  platform::UdpConnPtr socket = udpBind_;
  std::vector<std::uint8_t>& buffer = context_->receiveBuffer;
  for (;;) {
    platform::udp::endpoint sender;
    iovec iov{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = sender.data();
    message.msg_namelen = static_cast<socklen_t>(sender.capacity());
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    // Returns as soon as the datagram is in the buffer, before anything else runs.
    platform::IoResult r = co_await socket->ReceiveMessage(message);
    if (r.ec || ended_) break;
    // The kernel has put the real address length in msg_namelen; without the resize, the
    // comparison with relay_ would use the wrong size.
    sender.resize(message.msg_namelen);
    touch();
    std::vector<OutPacket> packets;
    if (!takeAnswer(sender, {buffer.data(), r.n}, packets)) continue;
    // The buffer may serve other flows from here on.
    auto sending = SendAll(*context_->writer, std::move(packets));
    // A DNS flow ends after its first accepted answer; a rejected datagram took the `continue`
    // above and does not use that up.
    if (!co_await std::move(sending) || isDNS_) break;
  }
  Close();
}

bool udpConnTrack::takeAnswer(const platform::udp::endpoint& sender, std::span<const std::uint8_t> datagram,
                              std::vector<OutPacket>& packets) {
  if (sender != relay_) return false;
  auto [ec, request] = minisocks::ParseUDPRequest(datagram);
  // Fragmented SOCKS5 datagrams are dropped, not reassembled.
  if (ec || request.Frag != 0) return false;
  // Whatever the header names, the answer comes from the destination the application addressed.
  UDPResponse response;
  if (responsePacket(ends_.localIP, ends_.remoteIP, ends_.localPort, ends_.remotePort, request.Data, response)) {
    return false;
  }
  // endOldestIdle reads this to spare flows that have had an answer.
  answered_ = true;
  if (isDNS_ && context_->cache) context_->cache->store(request.Data);
  packets = response.TakePackets();
  return true;
}

platform::Task<void> udpConnTrack::watchControl(Self self) {
  auto closed = std::make_shared<minisocks::SignalChannel>(self->ex_, 1);
  auto monitor = minisocks::ConnMonitor(self->socksConn_, closed);
  co_await std::move(monitor);
  self->Close();
}

platform::Task<void> udpConnTrack::watchIdle(Self self) {
  const auto idle = self->isDNS_ ? self->context_->dnsIdle : self->context_->idle;
  while (!self->ended_) {
    const auto due = self->lastActivity_ + idle;
    if (Clock::now() >= due) break;
    // touch() moves lastActivity_ but not the timer. With 120 s idle and a datagram at 100 s, the
    // wait ends at 120 s, finds the due time is now 220 s and sleeps again.
    self->idleTimer_.expires_at(due);
    co_await self->idleTimer_.async_wait(platform::use_tuple);
  }
  self->Close();
}

}  // namespace tunstack
