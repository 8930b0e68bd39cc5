/*
 * Shares one UDP descriptor between a receiving side tied to the socket's executor and senders on
 * other threads. Receives go through Asio, or through recvmsg with a wait, and report a closed
 * connection or a passed deadline by their own error codes. Sends bypass Asio with a direct
 * sendmsg and are counted in `senders_` while they run. Close only sets a flag and hands the rest
 * to the executor; the descriptor goes once that count is zero, so either Close's own handler or
 * the last sender's closes it.
 */
#include "platform/udp_conn.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>

#include "platform/errors.h"
#include "platform/stats.h"

namespace platform {

// An unconnected socket has no remote endpoint, so that error is ignored and `remote_` stays
// default until Connect fills it.
UdpConn::UdpConn(udp::socket socket) : socket_(std::move(socket)) {
  std::error_code ignored;
  local_ = socket_.local_endpoint(ignored);
  remote_ = socket_.remote_endpoint(ignored);
  Stats().udp_sockets.fetch_add(1, std::memory_order_relaxed);
}

UdpConn::~UdpConn() {
  deadline_.Detach();
  Stats().udp_sockets.fetch_sub(1, std::memory_order_relaxed);
}

std::error_code UdpConn::Listen(asio::any_io_executor ex, const udp::endpoint& local,
                                std::shared_ptr<UdpConn>& out) {
  udp::socket socket(ex);
  std::error_code ec;
  socket.open(local.protocol(), ec);
  if (ec) return ec;
  if (local.address().is_v6()) {
    // An unspecified IPv6 address serves IPv4 clients too, as IPv4-mapped addresses.
    socket.set_option(asio::ip::v6_only(!local.address().is_unspecified()), ec);
    // A refused option is tolerated; the bind below decides whether the socket can be used.
    ec.clear();
  }
  socket.bind(local, ec);
  if (ec) return ec;
  out = std::make_shared<UdpConn>(std::move(socket));
  return {};
}

std::error_code UdpConn::OpenForAnyPeer(asio::any_io_executor ex, std::shared_ptr<UdpConn>& out) {
  // An empty error code means success, so any failure of the IPv6 socket leads to the IPv4
  // attempt, whose error is the one reported.
  if (!Listen(ex, udp::endpoint(udp::v6(), 0), out)) return {};
  return Listen(std::move(ex), udp::endpoint(udp::v4(), 0), out);
}

// Closed is tested first because Close and the deadline can both abort a pending operation, and a
// closed connection must not be reported as a timeout.
std::error_code UdpConn::Failure(std::error_code ec) const {
  if (Closed()) return Errc::kClosed;
  if (deadline_.Expired() && ec == asio::error::operation_aborted) return Errc::kTimeout;
  return ec;
}

Task<IoResult> UdpConn::ReceiveFrom(asio::mutable_buffer buffer, udp::endpoint& sender) {
  if (Closed()) co_return IoResult{Errc::kClosed, 0};
  if (deadline_.Expired()) co_return IoResult{Errc::kTimeout, 0};
  auto [ec, n] = co_await socket_.async_receive_from(buffer, sender, use_tuple);
  // A datagram can arrive just before Close runs; the result still becomes kClosed, so a receiving
  // loop ends.
  if (!ec && Closed()) ec = Errc::kClosed;
  co_return IoResult{ec ? Failure(ec) : ec, n};
}

Task<IoResult> UdpConn::Receive(asio::mutable_buffer buffer) {
  if (Closed()) co_return IoResult{Errc::kClosed, 0};
  if (deadline_.Expired()) co_return IoResult{Errc::kTimeout, 0};
  auto [ec, n] = co_await socket_.async_receive(buffer, use_tuple);
  if (!ec && Closed()) ec = Errc::kClosed;
  co_return IoResult{ec ? Failure(ec) : ec, n};
}

Task<IoResult> UdpConn::ReceiveMessage(msghdr& message) {
  // recvmsg writes the lengths back: every attempt starts from the caller's.
  const socklen_t name_size = message.msg_namelen;
  const std::size_t control_size = message.msg_controllen;
  for (;;) {
    if (Closed()) co_return IoResult{Errc::kClosed, 0};
    if (deadline_.Expired()) co_return IoResult{Errc::kTimeout, 0};
    message.msg_namelen = name_size;
    message.msg_controllen = control_size;
    ssize_t n = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
    if (n >= 0) co_return IoResult{{}, static_cast<std::size_t>(n)};
    int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      co_return IoResult{{error, std::system_category()}, 0};
    }
    // Readiness is only a hint, so the loop tries recvmsg again after the wait and goes back to
    // waiting if nothing is there.
    if (auto ec = co_await WaitReadable()) co_return IoResult{ec, 0};
  }
}

Task<std::error_code> UdpConn::WaitReadable() {
  if (Closed()) co_return Errc::kClosed;
  if (deadline_.Expired()) co_return Errc::kTimeout;
  auto [ec] = co_await socket_.async_wait(udp::socket::wait_read, use_tuple);
  co_return ec ? Failure(ec) : ec;
}

std::error_code UdpConn::SetDeadline(Clock::time_point when) {
  deadline_.Set(socket_, when);
  return {};
}

std::error_code UdpConn::SendMessage(std::span<const asio::const_buffer> buffers,
                                     const udp::endpoint* to) {
  // Announce the send before looking at the closed flag; Close sets the flag before looking at
  // the senders. One of the two sees the other.
  std::array<iovec, 8> iov{};
  // This return comes before the sender is counted, so it needs no Leave; every return after the
  // increment must be preceded by one.
  if (buffers.size() > iov.size()) return std::make_error_code(std::errc::message_size);
  // The increment, the flag and their loads use the default sequentially consistent order; with a
  // weaker one, sender and closer could each miss the other.
  senders_.fetch_add(1);
  if (Closed()) {
    Leave();
    return Errc::kClosed;
  }
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    iov[i].iov_base = const_cast<void*>(buffers[i].data());
    iov[i].iov_len = buffers[i].size();
  }
  msghdr msg{};
  udp::endpoint target;
  if (to) {
    target = *to;
    // A dual-stack socket reaches IPv4 peers through their IPv4-mapped form.
    if (local_.address().is_v6() && target.address().is_v4()) {
      target.address(asio::ip::make_address_v6(asio::ip::v4_mapped, target.address().to_v4()));
    }
    msg.msg_name = target.data();
    msg.msg_namelen = static_cast<socklen_t>(target.size());
  }
  msg.msg_iov = iov.data();
  msg.msg_iovlen = buffers.size();
  ssize_t sent = ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  // Saved before Leave, whose dispatch may overwrite errno.
  int error = errno;
  Leave();
  if (sent >= 0) return {};
  // A full send buffer loses the datagram: it is counted as dropped and the caller sees success.
  if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
    Stats().udp_dropped.fetch_add(1, std::memory_order_relaxed);
    if (service_) ++CountsHere(service_->id).datagrams_dropped;
    return {};
  }
  return {error, std::system_category()};
}

void UdpConn::Leave() {
  // fetch_sub returns the count before the subtraction: of two senders the first to leave sees 2,
  // the last sees 1 and hands the closing to the executor.
  if (senders_.fetch_sub(1) == 1 && Closed()) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReleaseIfUnused(); });
  }
}

void UdpConn::ReleaseIfUnused() {
  std::error_code ignored;
  // A sender arriving after this load finds the closed flag set and leaves without using the
  // descriptor. That Leave may bring another call here, where closing again does no harm.
  if (senders_.load() == 0) {
    socket_.close(ignored);
  } else {
    socket_.cancel(ignored);  // the last sender out closes it
  }
}

std::error_code UdpConn::Send(std::span<const asio::const_buffer> buffers) {
  return SendMessage(buffers, nullptr);
}

std::error_code UdpConn::SendTo(std::span<const asio::const_buffer> buffers,
                                const udp::endpoint& to) {
  return SendMessage(buffers, &to);
}

void UdpConn::Close() {
  // Only the first call gets past the exchange. The captured pointer keeps the object alive until
  // the handler has run, which requires that a shared_ptr owns it.
  if (closed_.exchange(true)) return;
  // The pending receive belongs to the socket's executor; end it there.
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReleaseIfUnused(); });
}

Task<std::error_code> UdpConn::Connect(const udp::endpoint& remote) {
  auto [ec] = co_await socket_.async_connect(remote, use_tuple);
  if (ec) co_return ec;
  std::error_code ignored;
  // Connecting can settle the local address, so both are read again. SendMessage reads `local_`
  // without a lock, so connect before other threads send.
  local_ = socket_.local_endpoint(ignored);
  remote_ = socket_.remote_endpoint(ignored);
  co_return std::error_code{};
}

}  // namespace platform
