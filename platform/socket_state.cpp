#include "platform/socket_state.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

#if !defined(ASIO_HAS_IO_URING_AS_DEFAULT)
namespace {

// The state Asio keeps beside each socket is a protected member of its socket class; a member
// pointer taken in a derived class reaches it on any socket.
struct SocketState : tcp::socket {
  static auto& Of(tcp::socket& socket) {
    return (socket.*(&SocketState::impl_)).get_implementation().state_;
  }
};

using asio::detail::socket_ops::internal_non_blocking;
using asio::detail::socket_ops::possible_dup;
using asio::detail::socket_ops::user_set_non_blocking;

}  // namespace

std::error_code OpenNonBlocking(tcp::socket& socket, const tcp& protocol) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    protocol.protocol());
  if (fd < 0) return {errno, std::system_category()};
  std::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  auto& state = SocketState::Of(socket);
  state |= user_set_non_blocking | internal_non_blocking;
  state &= ~possible_dup;
  return {};
}

void MarkSoleDescriptor(tcp::socket& socket) { SocketState::Of(socket) &= ~possible_dup; }

#else
// Sockets on io_uring keep other state: Asio finds out for itself.
std::error_code OpenNonBlocking(tcp::socket& socket, const tcp& protocol) {
  std::error_code ec;
  socket.open(protocol, ec);
  if (!ec) socket.non_blocking(true, ec);
  return ec;
}

void MarkSoleDescriptor(tcp::socket&) {}
#endif

}  // namespace platform
