#pragma once
// A UDP socket shared between tasks: the listening socket of a mode (one receiving loop, many
// senders) and the connected socket of a UDP exchange (one reply task receiving, many datagram
// tasks sending).
//
// Receiving and the deadline belong to the socket's executor. Sending is safe from any thread:
// it is one non-blocking system call on the descriptor, and the descriptor stays open until the
// last owner lets go, so a sender never writes to a descriptor number that was closed and reused.
#include <atomic>
#include <memory>
#include <span>

#include "platform/asio.h"
#include "platform/deadline.h"
#include "platform/service_metrics.h"

struct msghdr;

namespace platform {

class UdpConn : public std::enable_shared_from_this<UdpConn> {
 public:
  explicit UdpConn(udp::socket socket);
  ~UdpConn();
  UdpConn(const UdpConn&) = delete;
  UdpConn& operator=(const UdpConn&) = delete;

  // Opens a socket bound to `local` (an unspecified IPv6 address listens dual-stack).
  static std::error_code Listen(asio::any_io_executor ex, const udp::endpoint& local,
                                std::shared_ptr<UdpConn>& out);
  // Opens a socket for datagrams to any host, on an ephemeral port: dual-stack where the host
  // has IPv6, else IPv4 only.
  static std::error_code OpenForAnyPeer(asio::any_io_executor ex, std::shared_ptr<UdpConn>& out);

  asio::any_io_executor get_executor() { return socket_.get_executor(); }
  // The descriptor, for socket options that Asio does not name.
  int NativeHandle() { return socket_.native_handle(); }

  // One datagram, with its sender; on the socket's executor only.
  Task<IoResult> ReceiveFrom(asio::mutable_buffer buffer, udp::endpoint& sender);
  Task<IoResult> Receive(asio::mutable_buffer buffer);
  // One datagram with its ancillary data (recvmsg once the socket is readable), for the
  // sockets that report more than the sender; on the socket's executor only.
  Task<IoResult> ReceiveMessage(msghdr& message);
  // Waits until a datagram (or an error) is there to receive, holding no buffer meanwhile.
  Task<std::error_code> WaitReadable();
  std::error_code SetDeadline(Clock::time_point when);  // on the socket's executor only

  // One datagram made of the buffers, from any thread.
  std::error_code Send(std::span<const asio::const_buffer> buffers);
  std::error_code SendTo(std::span<const asio::const_buffer> buffers, const udp::endpoint& to);
  std::error_code Send(asio::const_buffer buffer) { return Send(std::span<const asio::const_buffer>(&buffer, 1)); }
  std::error_code SendTo(asio::const_buffer buffer, const udp::endpoint& to) {
    return SendTo(std::span<const asio::const_buffer>(&buffer, 1), to);
  }

  // Datagrams this socket drops are counted under `service` from now on (set it before the
  // socket is shared).
  void CountUnder(const ServiceLabel& service) { service_ = &service; }

  udp::endpoint LocalAddr() const { return local_; }
  udp::endpoint RemoteAddr() const { return remote_; }

  // Later sends and receives fail; a pending receive ends; the descriptor is closed (and its
  // port freed) as soon as no send is under way. Safe from any thread, and twice.
  void Close();
  bool Closed() const { return closed_.load(); }

  // Connects the socket (for dialling); on the socket's executor.
  Task<std::error_code> Connect(const udp::endpoint& remote);

 private:
  std::error_code SendMessage(std::span<const asio::const_buffer> buffers, const udp::endpoint* to);
  std::error_code Failure(std::error_code ec) const;
  // A sender leaves; the last one out after Close lets the descriptor go.
  void Leave();
  // On the socket's executor: closes the descriptor unless a send is under way.
  void ReleaseIfUnused();

  udp::socket socket_;
  Deadline<udp::socket> deadline_;
  std::atomic<bool> closed_{false};
  std::atomic<int> senders_{0};
  udp::endpoint local_, remote_;
  const ServiceLabel* service_ = nullptr;
};

using UdpConnPtr = std::shared_ptr<UdpConn>;

}  // namespace platform
