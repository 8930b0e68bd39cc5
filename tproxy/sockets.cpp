/*
 * Opens and reads sockets for traffic whose addresses may not belong to this host. Listeners come
 * from the platform and get their options afterwards; dialled sockets get theirs before bind or
 * connect. ReadFromUDP takes one datagram with its control data, from which FindOrigDst draws the
 * destination that ListenUDP asked the kernel to report.
 */
#include "tproxy/sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <string>

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/resolve.h"
#include "tproxy/family.h"
#include "tproxy/orig_dst.h"

namespace tproxy {
namespace {

using platform::tcp;
using platform::udp;

std::error_code SetFlag(int fd, int level, int option) {
  int on = 1;
  if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

// IP_TRANSPARENT covers IPv6 sockets as well: it is the same flag of the socket.
std::error_code SetTransparent(int fd) { return SetFlag(fd, SOL_IP, IP_TRANSPARENT); }

// The kernel's address is copied as raw bytes, at most what an endpoint can hold, and resize then
// tells the endpoint how many are valid. Unmapping makes an IPv4 sender look the same whether it
// came through an IPv4 or an IPv6 socket.
udp::endpoint Sender(const sockaddr_storage& from, socklen_t length) {
  udp::endpoint sender;
  std::size_t n = std::min<std::size_t>(length, sender.capacity());
  std::memcpy(sender.data(), &from, n);
  sender.resize(n);
  return {platform::Unmap(sender.address()), sender.port()};
}

}  // namespace

std::error_code ListenTCP(const tcp::endpoint& laddr, tcp::acceptor& out, bool sharedPort) {
  if (auto ec = platform::ListenTCP(laddr, out, sharedPort)) return ec;
  // The acceptor is already open here, so a failure has to close it before returning.
  if (auto ec = SetTransparent(out.native_handle())) {
    std::error_code ignored;
    out.close(ignored);
    return ec;
  }
  return {};
}

std::error_code ListenUDP(asio::any_io_executor ex, const udp::endpoint& laddr,
                          platform::UdpConnPtr& out) {
  platform::UdpConnPtr conn;
  if (auto ec = platform::UdpConn::Listen(std::move(ex), laddr, conn)) return ec;
  int fd = conn->NativeHandle();
  std::error_code ec = SetTransparent(fd);
  // Requested on IPv6 sockets too, since these can also receive IPv4 datagrams, which carry the
  // IPv4 message.
  if (!ec) ec = SetFlag(fd, SOL_IP, IP_RECVORIGDSTADDR);
  if (!ec && laddr.address().is_v6()) ec = SetFlag(fd, SOL_IPV6, IPV6_RECVORIGDSTADDR);
  if (ec) {
    conn->Close();
    return ec;
  }
  out = std::move(conn);
  return {};
}

// The task holds references to conn, source and destination and a view of the buffer, so the
// caller keeps them alive until it finishes.
platform::Task<platform::IoResult> ReadFromUDP(platform::UdpConn& conn,
                                               asio::mutable_buffer buffer,
                                               udp::endpoint& source,
                                               udp::endpoint& destination) {
  sockaddr_storage from{};
  // Aligned because the CMSG macros read the headers in place. Like the other locals, it lives in
  // the coroutine frame while the receive is suspended.
  alignas(cmsghdr) unsigned char control[1024];
  iovec iov{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  auto received = co_await conn.ReceiveMessage(message);
  if (received.ec) co_return received;
  source = Sender(from, message.msg_namelen);
  udp::endpoint original;
  if (auto ec = FindOrigDst(message, original)) co_return platform::IoResult{ec, 0};
  destination = {platform::Unmap(original.address()), original.port()};
  co_return received;
}

// The address is taken by value so that the coroutine owns it across suspensions; out must outlive
// the task.
platform::Task<std::error_code> DialTCP(std::string address,
                                        std::unique_ptr<platform::TcpConn>& out) {
  const std::string context = "dial tcp " + address;
  tcp::endpoint remote;
  if (auto ec = co_await platform::ResolveTCP(address, remote)) {
    co_return platform::WithContext(ec, context);
  }
  // "tcp" has no digit at its end, so the resolved address decides, and an IPv4-mapped one gives
  // AF_INET.
  int family = SocketFamily("tcp", {remote.address()});
  if (auto ec = InFamily(remote, family, remote)) co_return platform::WithContext(ec, context);
  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code ec;
  socket.open(family == AF_INET ? tcp::v4() : tcp::v6(), ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) ec = SetTransparent(socket.native_handle());
  if (ec) co_return platform::WithContext(ec, context);
  auto conn = std::make_unique<platform::TcpConn>(std::move(socket));
  // On failure conn closes with its object and out stays as it was.
  if (auto failed = co_await conn->Connect(remote)) {
    co_return platform::WithContext(failed, context);
  }
  out = std::move(conn);
  co_return std::error_code{};
}

std::error_code DialUDP(std::string_view network, asio::any_io_executor ex,
                        const udp::endpoint& laddr, const udp::endpoint& raddr,
                        platform::UdpConnPtr& out) {
  int family = SocketFamily(network, {raddr.address(), laddr.address()});
  udp::endpoint local, remote;
  // This rejects a mismatch before a socket is opened: with "udp4", an IPv6 address on either side
  // gives address_family_not_supported.
  if (auto ec = InFamily(raddr, family, remote)) return ec;
  if (auto ec = InFamily(laddr, family, local)) return ec;
  udp::socket socket(std::move(ex));
  std::error_code ec;
  socket.open(family == AF_INET ? udp::v4() : udp::v6(), ec);
  // Both options must precede bind: without them the kernel refuses a foreign address, or one that
  // another such socket already holds.
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) ec = SetTransparent(socket.native_handle());
  if (!ec) socket.bind(local, ec);
  if (!ec) socket.connect(remote, ec);  // a datagram socket connects at once
  if (ec) return ec;  // the socket closes with its object
  out = std::make_shared<platform::UdpConn>(std::move(socket));
  return {};
}

}  // namespace tproxy
