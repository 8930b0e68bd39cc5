#include "platform/listeners.h"

#include "platform/runtime.h"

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
  return RunTCP(shared_from_this(), address, std::move(session));
}

Task<std::error_code> Listeners::ServeUDP(udp::endpoint address, DatagramSession session) {
  return ServeUDP(address, Addressed(std::move(session)));
}

Task<std::error_code> Listeners::ServeUDP(udp::endpoint address, AddressedDatagramSession session) {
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
  std::vector<Task<std::error_code>> sides;
  sides.push_back(ServeTCP(tcpAddress, std::move(connSession)));
  sides.push_back(ServeUDP(udpAddress, std::move(datagramSession)));
  // The first side to end closes the other's socket: a loop that waits out a shortage of
  // descriptors in a timer is stopped like one waiting in accept.
  return FirstOf(std::move(sides), [self = shared_from_this()] { self->Stop(); });
}

Task<std::error_code> Listeners::RunTCP(std::shared_ptr<Listeners> self, tcp::endpoint address,
                                        ConnSession session) {
  auto listener = std::make_shared<tcp::acceptor>(co_await asio::this_coro::executor);
  if (auto ec = self->sockets_.OpenTCP(address, *listener)) co_return ec;
  {
    std::lock_guard lock(self->mutex_);
    self->tcp_ = listener;
    if (self->stopped_) {
      std::error_code ignored;
      listener->close(ignored);
    }
  }
  // Started apart from the co_await (see ServeConnections).
  auto serving = ServeConnections(listener, std::move(session));
  co_return co_await std::move(serving);
}

Task<std::error_code> Listeners::RunUDP(std::shared_ptr<Listeners> self, udp::endpoint address,
                                        AddressedDatagramSession session) {
  // The socket lives on this loop's executor, so a Close from elsewhere reaches its pending
  // receive in order.
  UdpConnPtr conn;
  if (auto ec = self->sockets_.OpenUDP(co_await asio::this_coro::executor, address, conn)) {
    co_return ec;
  }
  {
    std::lock_guard lock(self->mutex_);
    self->udp_ = conn;
    if (self->stopped_) conn->Close();
  }
  auto receiving = ServeDatagrams(*conn, self->sockets_.Receive, std::move(session));
  co_return co_await std::move(receiving);
}

void Listeners::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (tcp_) CloseOnItsExecutor(tcp_);
  if (udp_) udp_->Close();
}

bool Listeners::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool Listeners::TCPOpen() const {
  std::lock_guard lock(mutex_);
  return !stopped_ && tcp_ != nullptr;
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
