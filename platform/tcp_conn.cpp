#include "platform/tcp_conn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/error_context.h"
#include "platform/errors.h"
#include "platform/hostport.h"
#include "platform/socket_state.h"
#include "platform/stats.h"

namespace platform {

namespace {
// Small messages (a salt, a SOCKS5 reply, a short request) go out at once instead of waiting
// for the peer's delayed acknowledgement of the previous one.
void NoDelay(tcp::socket& socket) {
  std::error_code ignored;
  if (socket.is_open()) socket.set_option(tcp::no_delay(true), ignored);
}
}  // namespace

// An accepted socket has TCP_NODELAY from its listener already (see ListenTCP); a dialled one
// gets it in Connect, which also learns the peer's address.

TcpConn::TcpConn(AcceptedSocket accepted, int inheritedKeepAlive)
    : record_(std::move(accepted.record)),
      socket_(std::move(accepted.socket)),
      remote_(accepted.peer),
      keep_alive_(inheritedKeepAlive),
      readable_(true) {
  Stats().tcp_conns.fetch_add(1, std::memory_order_relaxed);
}

TcpConn::TcpConn(tcp::socket socket) : socket_(std::move(socket)) {
  Stats().tcp_conns.fetch_add(1, std::memory_order_relaxed);
}

TcpConn::~TcpConn() {
  deadline_.Detach();
  Stats().tcp_conns.fetch_sub(1, std::memory_order_relaxed);
}

std::error_code TcpConn::Failure(std::error_code ec, const char* operation) const {
  if (deadline_.Expired() && (!ec || ec == asio::error::operation_aborted)) ec = Errc::kTimeout;
  // The end of the stream and a closed connection are how relays end: they stay plain.
  if (ec == asio::error::eof || ec == asio::error::operation_aborted ||
      ec == asio::error::bad_descriptor) {
    return ec;
  }
  std::string context = operation;
  context += " tcp " + EndpointText(LocalAddr()) + "->" + EndpointText(remote_);
  return WithContext(ec, context);
}

// A read right after a wait for readability or the first read of an accepted socket, and every
// write, is first tried at once without blocking: it nearly always finds its data or room, and
// then finishes without handing a completion back to the loop (each hand-over costs the loop a
// pass and a poll of its descriptors). Only what would block goes to the loop. Other reads go
// to the loop at once, whose own first try costs no more than ours when nothing is there yet.

Task<IoResult> TcpConn::ReadSome(asio::mutable_buffer buffer) {
  if (deadline_.Expired()) co_return IoResult{Failure(Errc::kTimeout, "read"), 0};
  bool readable = std::exchange(readable_, false);
  if (readable && buffer.size() > 0 && socket_.is_open()) {
    ssize_t got = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) co_return IoResult{{}, std::size_t(got)};
    if (got == 0) co_return IoResult{asio::error::eof, 0};
    // A reset is reported once: it is returned here, not left for the loop's read to miss.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      co_return IoResult{Failure({errno, std::system_category()}, "read"), 0};
    }
  }
  auto [ec, n] = co_await socket_.async_read_some(buffer, use_tuple);
  co_return IoResult{ec ? Failure(ec, "read") : ec, n};
}

Task<std::error_code> TcpConn::WaitReadable() {
  if (deadline_.Expired()) co_return Failure(Errc::kTimeout, "read");
  auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, use_tuple);
  readable_ = !ec;
  co_return ec ? Failure(ec, "read") : ec;
}

Task<std::error_code> TcpConn::WaitWritable() {
  if (deadline_.Expired()) co_return Failure(Errc::kTimeout, "write");
  auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, use_tuple);
  co_return ec ? Failure(ec, "write") : ec;
}

Task<IoResult> TcpConn::Write(std::span<const asio::const_buffer> buffers) {
  if (deadline_.Expired()) co_return IoResult{Failure(Errc::kTimeout, "write"), 0};
  std::size_t total = asio::buffer_size(buffers);
  std::size_t sent = 0;
  if (socket_.is_open()) {
    if (auto ec = SendNow(buffers, sent)) co_return IoResult{Failure(ec, "write"), sent};
  }
  if (sent == total) co_return IoResult{{}, total};
  // The rest waits for room in the loop (which also reports a failed send in its own terms).
  std::vector<asio::const_buffer> rest;
  rest.reserve(buffers.size());
  std::size_t skip = sent;
  for (const auto& b : buffers) {
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
    skip = 0;
  }
  auto [ec, n] = co_await asio::async_write(socket_, rest, use_tuple);
  co_return IoResult{ec ? Failure(ec, "write") : ec, sent + n};
}

std::error_code TcpConn::SendNow(std::span<const asio::const_buffer> buffers, std::size_t& sent) {
  sent = 0;
  constexpr std::size_t kMostPieces = 64;
  iovec pieces[kMostPieces];
  std::size_t count = 0;
  for (const auto& b : buffers) {
    if (count == kMostPieces) break;
    if (b.size() == 0) continue;
    pieces[count++] = iovec{const_cast<void*>(b.data()), b.size()};
  }
  if (count == 0) return {};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) {
    sent = std::size_t(n);
    return {};
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
  return {errno, std::system_category()};
}

std::error_code TcpConn::SetDeadline(Clock::time_point when) {
  deadline_.Set(socket_, when);
  return {};
}

std::error_code SetKeepAliveTimes(int fd, int seconds) {
  int value = seconds;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, sizeof value) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &value, sizeof value) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

std::error_code TcpConn::SetKeepAlive(int seconds) {
  if (seconds == keep_alive_ && socket_.is_open()) return {};
  if (auto ec = SetKeepAliveTimes(socket_.native_handle(), seconds)) return ec;
  keep_alive_ = seconds;
  return {};
}

tcp::endpoint TcpConn::LocalAddr() const {
  if (!local_ && socket_.is_open()) {
    std::error_code ignored;
    local_ = socket_.local_endpoint(ignored);
  }
  return local_.value_or(tcp::endpoint{});
}
tcp::endpoint TcpConn::RemoteAddr() const { return remote_; }

void TcpConn::Close() {
  std::error_code ignored;
  socket_.close(ignored);
}

void TcpConn::CloseWrite() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

Task<std::error_code> TcpConn::Connect(const tcp::endpoint& endpoint) {
  if (deadline_.Expired()) co_return Errc::kTimeout;
  // Non-blocking from the start, so the connect returns at once; its end is one wait for
  // writability and one look at the socket's error (the library's connect polls it first too).
  std::error_code ec;
  if (!socket_.is_open()) {
    ec = OpenNonBlocking(socket_, endpoint.protocol());
  } else {
    socket_.non_blocking(true, ec);
  }
  if (ec) co_return ec;
  NoDelay(socket_);
  int fd = socket_.native_handle();
  if (::connect(fd, endpoint.data(), socklen_t(endpoint.size())) != 0) {
    if (errno != EINPROGRESS) co_return std::error_code(errno, std::system_category());
    auto [waited] = co_await socket_.async_wait(tcp::socket::wait_write, use_tuple);
    if (waited) {
      co_return deadline_.Expired() && waited == asio::error::operation_aborted ? Errc::kTimeout
                                                                                 : waited;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) co_return std::error_code(failure, std::system_category());
  }
  remote_ = endpoint;
  local_.reset();
  co_return std::error_code{};
}

}  // namespace platform
