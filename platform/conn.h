#pragma once
// A stream connection as every mode sees it: reads and writes as coroutines returning error
// codes, one deadline for reads and writes, keep-alive settings, addresses, close.
//
// All operations of one connection run on the connection's executor (a strand): the two
// directions of a relay and their timers share it, so no connection is touched by two threads.
#include <memory>
#include <span>

#include "platform/asio.h"

namespace platform {

class ConnRecord;

class Conn {
 public:
  virtual ~Conn() = default;

  virtual asio::any_io_executor get_executor() = 0;

  // One read of at most buffer.size() bytes. End of stream is asio::error::eof.
  virtual Task<IoResult> ReadSome(asio::mutable_buffer buffer) = 0;
  // Waits until a read would not block: data, the end of the stream or an error is there. An
  // idle connection waits here holding no read buffer.
  virtual Task<std::error_code> WaitReadable() { co_return std::error_code{}; }
  // Writes all of the buffers, in order, as one gathered write where the platform allows.
  virtual Task<IoResult> Write(std::span<const asio::const_buffer> buffers) = 0;

  // Absolute time after which pending and later reads and writes fail with Errc::kTimeout,
  // until the deadline is moved. Clock::time_point{} means none.
  virtual std::error_code SetDeadline(Clock::time_point when) = 0;
  // TCP_KEEPIDLE and TCP_KEEPINTVL; SO_KEEPALIVE itself is left as it is.
  virtual std::error_code SetKeepAlive(int seconds) = 0;

  virtual tcp::endpoint LocalAddr() const = 0;
  virtual tcp::endpoint RemoteAddr() const = 0;

  // Closes the connection; pending operations complete with an error. Safe to call twice.
  virtual void Close() = 0;
  // Ends the sending direction (the peer reads end of stream); reading goes on.
  virtual void CloseWrite() = 0;

  // The account of an accepted connection (platform/conn_record.h); null for any other. A
  // connection over another gives the other's.
  virtual ConnRecord* Record() { return nullptr; }

  // Reads exactly buffer.size() bytes; a stream that ends early gives asio::error::eof
  // (or the read error) with the count read so far.
  Task<IoResult> ReadFull(asio::mutable_buffer buffer);
  Task<IoResult> Write(asio::const_buffer buffer);

  // Deadline relative to now; seconds == 0 clears it.
  std::error_code SetDeadlineIn(int seconds);

  // Ends when the peer closes the connection or reading fails (its deadline included);
  // whatever the peer sends meanwhile is dropped.
  Task<void> UntilPeerCloses();
};

using ConnPtr = std::unique_ptr<Conn>;

}  // namespace platform
