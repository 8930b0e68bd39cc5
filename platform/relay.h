#pragma once
// The one relay between two byte streams, for every mode. Each side is a source and a sink:
// a plain connection, or a protocol's framing or cipher over one. The end of a direction's
// stream is passed on as a half-close, so a request followed by a half-close still gets its
// whole reply; the relay ends when both directions have ended, when either fails (a read or
// write error, a deadline), or, with `closeOnReplyEnd`, when the reply direction ends.
#include <span>
#include <vector>

#include "platform/buffer_pool.h"
#include "platform/conn.h"
#include "platform/conn_record.h"

namespace platform {

class RelaySource {
 public:
  virtual ~RelaySource() = default;
  // The connection read underneath: the relay moves its deadline.
  virtual Conn& conn() = 0;
  // The next data, as buffers that stay valid until the next call. Data that comes with an
  // error (the last bytes before the end of the stream) is passed on before the relay ends.
  virtual Task<std::error_code> Read(std::vector<asio::const_buffer>& data) = 0;
};

class RelaySink {
 public:
  virtual ~RelaySink() = default;
  virtual Conn& conn() = 0;
  // Before the first data of the direction (where a protocol sends its own preamble).
  virtual Task<std::error_code> Begin() { co_return std::error_code{}; }
  virtual Task<std::error_code> Write(std::span<const asio::const_buffer> data) = 0;
};

struct RelayPolicy {
  // Seconds to move a source's deadline forward before each read; 0 leaves deadlines as the
  // mode set them (none, or once for the connection's life).
  int rearmDeadline = 0;
  // End the whole relay when the reply direction ends, instead of passing its end on as a
  // half-close (one exchange per connection: the HTTP front's plain requests).
  bool closeOnReplyEnd = false;
};

// Relays near to far and far to near; returns when both have ended (or one failed), with both
// connections closed. The near connection's account (Conn::Record), when it has one, counts
// the bytes each way and the failure that ended the relay.
Task<void> Relay(RelaySource& nearIn, RelaySink& nearOut, RelaySource& farIn, RelaySink& farOut,
                 RelayPolicy policy);

// How a direction loop ended: its source's stream ended and everything read was written
// (kEnded: the end goes on as a half-close), or something failed (kFailed: the relay ends).
enum class DirectionEnd { kEnded, kFailed };

// A direction's failure, kept in the connection's account when there is one.
inline DirectionEnd DirectionFailed(ConnRecord* record, const std::error_code& ec) {
  if (record) record->Fail(ec);
  return DirectionEnd::kFailed;
}

// The frame of every relay around its two direction loops: `forward` (near to far) runs here,
// `backward` (far to near) beside it. A direction that ends cleanly half-closes the side it
// wrote to; a failed one, or the second to end, closes both connections, which ends the other.
// Returns when both have ended.
Task<void> RelayDirections(Conn& nearConn, Conn& farConn, Task<DirectionEnd> forward,
                           Task<DirectionEnd> backward, RelayPolicy policy);

// The most a relay reads at once.
inline constexpr std::size_t kLargestRelayRead = 32 * 1024;

// A plain connection as a relay side. It waits for data holding no buffer, then reads into a
// borrowed one, which goes back at the next Read (the data has been written by then).
class ConnSource final : public RelaySource {
 public:
  explicit ConnSource(Conn& c, std::size_t largest = kLargestRelayRead)
      : conn_(c), largest_(std::min(largest, PooledBuffer::size())) {}
  Conn& conn() override { return conn_; }
  Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

 private:
  Conn& conn_;
  std::size_t largest_;
  PooledBuffer buffer_;
};

class ConnSink final : public RelaySink {
 public:
  explicit ConnSink(Conn& c) : conn_(c) {}
  Conn& conn() override { return conn_; }
  Task<std::error_code> Write(std::span<const asio::const_buffer> data) override;

 private:
  Conn& conn_;
};

// Both directions between two plain connections.
Task<void> RelayConns(Conn& nearConn, Conn& farConn, RelayPolicy policy);

}  // namespace platform
