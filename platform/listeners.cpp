#include "platform/listeners.h"

#include "platform/active_loops.h"
#include "platform/conn_record.h"
#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/start_line.h"
#include "platform/tcp_conn.h"

namespace platform {
namespace {

void CloseOnItsExecutor(const std::shared_ptr<tcp::acceptor>& listener) {
  asio::dispatch(listener->get_executor(), [listener] {
    std::error_code ignored;
    listener->close(ignored);
  });
}

}  // namespace

Task<std::error_code> Listeners::ServeTCP(tcp::endpoint address, ConnSession session) {
  Expect(true, false);
  return RunTCP(shared_from_this(), address, std::move(session));
}

Task<std::error_code> Listeners::ServeUDP(udp::endpoint address, DatagramSession session) {
  return ServeUDP(address, Addressed(std::move(session)));
}

Task<std::error_code> Listeners::ServeUDP(udp::endpoint address, AddressedDatagramSession session) {
  Expect(false, true);
  return RunUDP(shared_from_this(), address, std::move(session));
}

Task<std::error_code> Listeners::Serve(tcp::endpoint tcpAddress, ConnSession connSession,
                                       udp::endpoint udpAddress, DatagramSession datagramSession) {
  return Serve(tcpAddress, std::move(connSession), udpAddress,
               Addressed(std::move(datagramSession)));
}

Task<std::error_code> Listeners::Serve(tcp::endpoint tcpAddress, ConnSession connSession,
                                       udp::endpoint udpAddress,
                                       AddressedDatagramSession datagramSession) {
  Expect(true, true);
  auto self = shared_from_this();
  // The UDP socket is open before the first connection is accepted: a client may send its
  // first datagram as soon as its UDP ASSOCIATE is answered. It lives on a strand of its own,
  // where its datagrams are then served.
  asio::any_io_executor udp_executor = asio::make_strand(co_await asio::this_coro::executor);
  UdpConnPtr udp;
  if (auto ec = self->OpenUDP(udp_executor, udpAddress, udp)) co_return ec;
  std::vector<Task<std::error_code>> sides;
  sides.push_back(RunTCP(self, tcpAddress, std::move(connSession)));
  sides.push_back(asio::co_spawn(
      udp_executor, ServeOpenUDP(self, std::move(udp), std::move(datagramSession)),
      asio::use_awaitable));
  // The first side to end closes the other's socket: a loop that waits out a shortage of
  // descriptors in a timer is stopped like one waiting in accept.
  auto first = FirstOf(std::move(sides), [self] { self->Stop(); });
  co_return co_await std::move(first);
}

std::error_code Listeners::OpenTCP(tcp::endpoint address,
                                   std::vector<std::shared_ptr<tcp::acceptor>>& out) const {
  const unsigned loops = ServingLoops();
  const bool shared = loops > 1;
  // Listeners that share a port take each other in, and any other of the same user that asks
  // to share it: a port that is taken already must fail here as a lone listener would.
  if (shared && address.port() != 0) {
    if (auto ec = CheckPortFree(address)) return ec;
  }
  int keep_alive = 0;
  {
    std::lock_guard lock(mutex_);
    keep_alive = accepted_keep_alive_;
  }
  for (unsigned i = 0; i < loops; ++i) {
    auto listener = std::make_shared<tcp::acceptor>(ConnectionExecutor(i));
    // A port chosen by the system for the first is the port of the rest.
    if (i == 1) address.port(out.front()->local_endpoint().port());
    std::error_code ec = sockets_.OpenTCP(address, *listener, shared);
    // Accepted sockets inherit the keep-alive times of their listener.
    if (!ec && keep_alive != 0) ec = SetKeepAliveTimes(listener->native_handle(), keep_alive);
    out.push_back(std::move(listener));
    if (ec) {
      for (auto& opened : out) {
        std::error_code ignored;
        opened->close(ignored);
      }
      out.clear();
      return ec;
    }
  }
  if (shared) SteerToActiveLoops(out.front());
  return {};
}

void Listeners::CloseTCP() {
  std::lock_guard lock(mutex_);
  for (auto& listener : tcp_) CloseOnItsExecutor(listener);
}

namespace {

// Gives each accepted connection its account, under the service on `listener`'s address.
Listeners::ConnSession Recorded(const tcp::acceptor& listener, Listeners::ConnSession session) {
  std::error_code ec;
  const ServiceLabel& service = Service(EndpointText(listener.local_endpoint(ec)));
  return [&service, session = std::move(session)](AcceptedSocket s) {
    s.record = std::make_unique<ConnRecord>(service, s.peer);
    return session(std::move(s));
  };
}

// Accepts on `listener`'s own loop, and keeps each connection on that loop.
Task<std::error_code> ServeOnLoop(unsigned loop, std::shared_ptr<tcp::acceptor> listener,
                                  Listeners::ConnSession session) {
  auto ex = listener->get_executor();
  auto serving = ServeConnections(std::move(listener), std::move(session),
                                  [loop] { return ConnectionExecutor(loop); });
  co_return co_await asio::co_spawn(ex, std::move(serving), asio::use_awaitable);
}

}  // namespace

Task<std::error_code> Listeners::RunTCP(std::shared_ptr<Listeners> self, tcp::endpoint address,
                                        ConnSession session) {
  std::vector<std::shared_ptr<tcp::acceptor>> listeners;
  if (auto ec = self->OpenTCP(address, listeners)) {
    co_return WithContext(ec, "listen tcp " + EndpointText(address));
  }
  std::error_code ignored;
  self->Opened(listeners.front()->local_endpoint(ignored), std::nullopt);
  {
    std::lock_guard lock(self->mutex_);
    self->tcp_ = listeners;
    if (self->stopped_) {
      for (auto& listener : listeners) {
        std::error_code ignored;
        listener->close(ignored);
      }
    }
  }
  std::vector<Task<std::error_code>> loops;
  ConnSession recorded = Recorded(*listeners.front(), std::move(session));
  for (unsigned i = 0; i < listeners.size(); ++i) {
    loops.push_back(ServeOnLoop(i, listeners[i], recorded));
  }
  // One listener that fails closes the others. Started apart from the co_await, which must
  // not hold a capturing lambda (see ServeConnections).
  auto first = FirstOf(std::move(loops), [self] { self->CloseTCP(); });
  co_return co_await std::move(first);
}

Task<std::error_code> Listeners::RunUDP(std::shared_ptr<Listeners> self, udp::endpoint address,
                                        AddressedDatagramSession session) {
  // The socket lives on this loop's executor, so a Close from elsewhere reaches its pending
  // receive in order.
  UdpConnPtr conn;
  if (auto ec = self->OpenUDP(co_await asio::this_coro::executor, address, conn)) co_return ec;
  co_return co_await ServeOpenUDP(std::move(self), std::move(conn), std::move(session));
}

std::error_code Listeners::OpenUDP(asio::any_io_executor executor, udp::endpoint address,
                                   UdpConnPtr& out) {
  UdpConnPtr conn;
  if (auto ec = sockets_.OpenUDP(std::move(executor), address, conn)) {
    return WithContext(ec, "listen udp " + EndpointText(address));
  }
  Opened(std::nullopt, conn->LocalAddr());
  conn->CountUnder(Service(EndpointText(conn->LocalAddr())));
  {
    std::lock_guard lock(mutex_);
    udp_ = conn;
    if (stopped_) conn->Close();
  }
  out = std::move(conn);
  return {};
}

Task<std::error_code> Listeners::ServeOpenUDP(std::shared_ptr<Listeners> self, UdpConnPtr conn,
                                              AddressedDatagramSession session) {
  auto receiving = ServeDatagrams(*conn, self->sockets_.Receive, std::move(session));
  co_return co_await std::move(receiving);
}

void Listeners::Expect(bool tcp, bool udp) {
  std::lock_guard lock(mutex_);
  expect_tcp_ = expect_tcp_ || tcp;
  expect_udp_ = expect_udp_ || udp;
}

void Listeners::Opened(std::optional<tcp::endpoint> tcpAddress,
                       std::optional<udp::endpoint> udpAddress) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (tcpAddress) opened_tcp_ = tcpAddress;
    if (udpAddress) opened_udp_ = udpAddress;
    if (expect_tcp_ && !opened_tcp_) return;
    if (expect_udp_ && !opened_udp_) return;
    // Each side is told once: sides served apart (ServeTCP, then ServeUDP) get a line each.
    line = ListeningLine(announced_tcp_ ? std::nullopt : opened_tcp_,
                         announced_udp_ ? std::nullopt : opened_udp_);
    announced_tcp_ = opened_tcp_.has_value();
    announced_udp_ = opened_udp_.has_value();
  }
  Log(line);
}

void Listeners::SetAcceptedKeepAlive(int seconds) {
  std::lock_guard lock(mutex_);
  accepted_keep_alive_ = seconds;
}

void Listeners::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (auto& listener : tcp_) CloseOnItsExecutor(listener);
  if (udp_) udp_->Close();
}

bool Listeners::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool Listeners::TCPOpen() const {
  std::lock_guard lock(mutex_);
  return !stopped_ && !tcp_.empty();
}

bool Listeners::UDPOpen() const {
  std::lock_guard lock(mutex_);
  return !stopped_ && udp_ != nullptr;
}

UdpConnPtr Listeners::UDPConn() const {
  std::lock_guard lock(mutex_);
  return udp_;
}

}  // namespace platform
