/*
 * Sets up listening TCP sockets and runs the loops that accept connections and receive datagrams.
 * One bind routine underlies both real listeners and the port check. Both loops log a transient
 * error, pause 100 ms and try again, while other errors end them and become their result. Sessions
 * are spawned rather than awaited, so a slow one does not hold up the next accept or receive.
 */
#include "platform/listener.h"

#include <sys/socket.h>

#include "platform/active_loops.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/socket_state.h"

namespace platform {

namespace {

std::error_code Bind(const tcp::endpoint& local, tcp::acceptor& out, bool sharedPort) {
  std::error_code ec;
  out.open(local.protocol(), ec);
  if (ec) return ec;
  out.set_option(asio::socket_base::reuse_address(true), ec);
  // Must precede bind: `::` takes IPv4 clients as well, a specific address such as `::1` is IPv6
  // only.
  if (local.address().is_v6()) {
    out.set_option(asio::ip::v6_only(!local.address().is_unspecified()), ec);
  }
  // A failure to set either option above is dropped; only open, SO_REUSEPORT and bind decide the
  // result.
  ec.clear();
  if (sharedPort) {
    int on = 1;
    if (::setsockopt(out.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      ec = {errno, std::system_category()};
    }
  }
  if (!ec) out.bind(local, ec);
  // On failure the acceptor is handed back closed, so a caller may open it again.
  if (ec) {
    std::error_code ignored;
    out.close(ignored);
  }
  return ec;
}

}  // namespace

std::error_code ListenTCP(const tcp::endpoint& local, tcp::acceptor& out, bool sharedPort) {
  if (auto ec = Bind(local, out, sharedPort)) return ec;
  // Accepted sockets inherit it: small messages (a salt, a reply, a short request) go out at
  // once instead of waiting for the peer's delayed acknowledgement of the previous one.
  std::error_code ec;
  out.set_option(tcp::no_delay(true), ec);
  if (!ec) out.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    out.close(ignored);
  }
  return ec;
}

// Never listens, and the probe's destructor frees the port on return. Leaving out SO_REUSEPORT
// makes bind fail even against a holder that shares the port.
std::error_code CheckPortFree(const tcp::endpoint& local) {
  asio::io_context scratch;
  tcp::acceptor probe(scratch);
  return Bind(local, probe, false);
}

bool IsTransientAcceptError(const std::error_code& ec) {
  // Values mean something only within their category: asio's own already_open is 1, the same
  // number as EPERM, and must not count as transient.
  if (ec.category() != std::system_category() && ec.category() != asio::system_category()) {
    return false;
  }
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
      return true;
    default:
      return false;
  }
}

Task<std::error_code> AcceptLoop(tcp::acceptor& listener, std::function<void(AcceptedSocket)> serve,
                                 ConnectionExecutors executors) {
  for (;;) {
    tcp::endpoint peer;
    auto [ec, socket] = co_await listener.async_accept(executors(), peer, use_tuple);
    if (!ec) {
      CountAccepted();
      MarkSoleDescriptor(socket);
      serve(AcceptedSocket{std::move(socket), peer});
      continue;
    }
    // A listener closed meanwhile ends the loop even if the error itself was transient.
    if (!IsTransientAcceptError(ec) || !listener.is_open()) co_return ec;
    Log(ec.message());
    co_await Sleep(std::chrono::milliseconds(100));
  }
}

Task<std::error_code> ServeConnections(std::shared_ptr<tcp::acceptor> listener,
                                       std::function<Task<void>(AcceptedSocket)> session,
                                       ConnectionExecutors executors) {
  // Holding `session` by reference works because this coroutine's frame owns it and stays alive
  // until the accept loop has ended.
  std::function<void(AcceptedSocket)> serve = [&session](AcceptedSocket s) {
    // Fetched first, since the next line moves the socket out of `s`.
    auto ex = s.socket.get_executor();
    Spawn(ex, session(std::move(s)));
  };
  auto accepting = AcceptLoop(*listener, std::move(serve), std::move(executors));
  std::error_code ec = co_await std::move(accepting);
  std::error_code ignored;
  listener->close(ignored);
  co_return ec;
}

Task<IoResult> ReceiveFromSender(UdpConn& conn, asio::mutable_buffer buffer, udp::endpoint& from,
                                 udp::endpoint&) {
  return conn.ReceiveFrom(buffer, from);
}

AddressedDatagramSession Addressed(DatagramSession session) {
  return [session = std::move(session)](udp::endpoint from, udp::endpoint,
                                        std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
    return session(from, std::move(buffer), n);
  };
}

Task<std::error_code> ServeDatagrams(UdpConn& conn, DatagramSession session) {
  return ServeDatagrams(conn, ReceiveFromSender, Addressed(std::move(session)));
}

Task<std::error_code> ServeDatagrams(UdpConn& conn, DatagramReceiver receive,
                                     AddressedDatagramSession session) {
  for (;;) {
    // Allocated anew each round because the session takes the buffer over and may still be using
    // it during the next receive.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kDatagramBuffer);
    udp::endpoint from, to;
    auto [ec, n] = co_await receive(conn, asio::buffer(buffer.get(), kDatagramBuffer), from, to);
    if (!ec) {
      Spawn(NewStrand(), session(from, to, std::move(buffer), n));
      continue;
    }
    // Close is checked first, so a socket closed on purpose is not retried, whatever error the
    // receive gave.
    if (conn.Closed() || !IsTransientAcceptError(ec)) {
      conn.Close();
      co_return ec;
    }
    Log(ec.message());
    co_await Sleep(std::chrono::milliseconds(100));
  }
}

}  // namespace platform
