#pragma once
// A TCP connection with a deadline: the Conn that every accepted or dialled socket becomes.
#include <optional>

#include "platform/conn.h"
#include "platform/conn_record.h"
#include "platform/deadline.h"

namespace platform {

// TCP_KEEPIDLE and TCP_KEEPINTVL of a socket; SO_KEEPALIVE itself is left as it is.
std::error_code SetKeepAliveTimes(int fd, int seconds);

// An accepted socket and its peer's address as the accept gave it: asking the socket later
// costs a system call, and fails once the peer has reset the connection.
// The listener gives it the connection's account, which the connection keeps.
struct AcceptedSocket {
  tcp::socket socket;
  tcp::endpoint peer;
  std::unique_ptr<ConnRecord> record = nullptr;
};

class TcpConn final : public Conn {
 public:
  // `inheritedKeepAlive`: the keep-alive seconds the accepted socket has from its listener
  // already; SetKeepAlive with the same value then costs nothing.
  explicit TcpConn(AcceptedSocket accepted, int inheritedKeepAlive = 0);
  // A socket to be connected with Connect (opened already, or not yet).
  explicit TcpConn(tcp::socket socket);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  Task<IoResult> ReadSome(asio::mutable_buffer buffer) override;
  Task<std::error_code> WaitReadable() override;
  // Waits until a write would not block (or the connection failed).
  Task<std::error_code> WaitWritable();
  // The deadline has passed: every operation fails until it is moved.
  bool TimedOut() const { return deadline_.Expired(); }
  Task<IoResult> Write(std::span<const asio::const_buffer> buffers) override;
  using Conn::Write;
  std::error_code SetDeadline(Clock::time_point when) override;
  std::error_code SetKeepAlive(int seconds) override;
  tcp::endpoint LocalAddr() const override;
  tcp::endpoint RemoteAddr() const override;
  ConnRecord* Record() override { return record_.get(); }
  void Close() override;
  void CloseWrite() override;

  // Connects the (unconnected) socket; the deadline, when set, bounds the attempt.
  Task<std::error_code> Connect(const tcp::endpoint& endpoint);
  tcp::socket& socket() { return socket_; }

 private:
  // The error of a failed read or write, with the connection's addresses in front.
  std::error_code Failure(std::error_code ec, const char* operation) const;
  // One send that does not block: `sent` is the count of bytes the socket took (0 when it
  // would block); a failure is returned as it came.
  std::error_code SendNow(std::span<const asio::const_buffer> buffers, std::size_t& sent);

  // Goes last, with the socket closed: its end is the connection's.
  std::unique_ptr<ConnRecord> record_;
  tcp::socket socket_;
  Deadline<tcp::socket> deadline_;
  // The peer's address is kept so that it can be shown after the peer reset the connection;
  // the local one is asked for the first time it is needed (most connections never need it),
  // and stays readable until the socket closes.
  tcp::endpoint remote_;
  mutable std::optional<tcp::endpoint> local_;
  int keep_alive_ = 0;
  // The next read is tried at once: the last wait found the socket readable, or the socket
  // was accepted and its peer's first bytes have most likely come with it.
  bool readable_ = false;
};

}  // namespace platform
