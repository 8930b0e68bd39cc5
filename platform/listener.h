#pragma once
// Listening sockets and the accept loop shared by every TCP mode.
#include <functional>

#include <memory>

#include "platform/asio.h"
#include "platform/runtime.h"
#include "platform/tcp_conn.h"
#include "platform/udp_conn.h"

namespace platform {

// Opens a listener on `local` (an unspecified IPv6 address listens dual-stack), with
// TCP_NODELAY for the connections it accepts. A shared port
// takes SO_REUSEPORT, so that each loop can have a listener of its own on the same address.
std::error_code ListenTCP(const tcp::endpoint& local, tcp::acceptor& out, bool sharedPort = false);

// Binds a plain socket to `local` and lets it go: the error a listener of its own would meet
// there (a port in use). A port shared between loops is checked this way first, so that it is
// never shared with another process.
std::error_code CheckPortFree(const tcp::endpoint& local);

// Where an accepted connection will live.
using ConnectionExecutors = std::function<asio::any_io_executor()>;

// Errors that say "not now" rather than "this listener is broken": out of descriptors,
// buffers or memory, or a connection aborted before it was accepted.
bool IsTransientAcceptError(const std::error_code& ec);

// Accepts until the listener is closed or broken, handing each connection (on the executor
// `executors` gives it, by default a strand of its own) to `serve`. Transient errors are logged
// and retried after a short pause, so a burst of load never takes the server down. Returns the
// error that ended the loop.
Task<std::error_code> AcceptLoop(tcp::acceptor& listener, std::function<void(AcceptedSocket)> serve,
                                 ConnectionExecutors executors = NewStrand);

// Runs `session` for each connection accepted on the (listening) `listener`, each on the
// connection's own executor, until accepting fails; then closes the listener and returns the
// error. Callers pass `session` as a named object (the g++ 12 rule, platform/asio.h).
Task<std::error_code> ServeConnections(std::shared_ptr<tcp::acceptor> listener,
                                       std::function<Task<void>(AcceptedSocket)> session,
                                       ConnectionExecutors executors = NewStrand);

// Every UDP receive buffer is this large.
inline constexpr std::size_t kDatagramBuffer = 65536;

// What serves one received datagram: the sender, the buffer it was received into (taken over)
// and its length.
using DatagramSession =
    std::function<Task<void>(udp::endpoint from, std::unique_ptr<std::uint8_t[]> buffer,
                             std::size_t n)>;

// Receives datagrams until the socket is closed or broken, each into a fresh buffer of
// kDatagramBuffer bytes, and runs `session` for each on a strand of its own. Transient errors
// (out of buffers or memory) are logged and retried after a short pause. Closes the socket and
// returns the error that ended the loop. Pass `session` as a named object (see above).
Task<std::error_code> ServeDatagrams(UdpConn& conn, DatagramSession session);

// Receives the next datagram to serve into `buffer`: its length, its sender and, where the
// socket reports it, the address it was sent to (the transparent proxy's original destination).
// Datagrams that are not to be served are dropped inside; an error ends the loop as above.
using DatagramReceiver = std::function<Task<IoResult>(
    UdpConn& conn, asio::mutable_buffer buffer, udp::endpoint& from, udp::endpoint& to)>;
// Receives with UdpConn::ReceiveFrom; `to` stays unspecified.
Task<IoResult> ReceiveFromSender(UdpConn& conn, asio::mutable_buffer buffer, udp::endpoint& from,
                                 udp::endpoint& to);
// A session that is told where its datagram was sent as well.
using AddressedDatagramSession =
    std::function<Task<void>(udp::endpoint from, udp::endpoint to,
                             std::unique_ptr<std::uint8_t[]> buffer, std::size_t n)>;
// A plain session as an addressed one (which ignores `to`).
AddressedDatagramSession Addressed(DatagramSession session);
// ServeDatagrams with another receiver.
Task<std::error_code> ServeDatagrams(UdpConn& conn, DatagramReceiver receive,
                                     AddressedDatagramSession session);

}  // namespace platform
