#pragma once
// The one relay between two byte streams, for every mode. Each side is a source and a sink:
// a plain connection, or a protocol's framing or cipher over one. The forward direction (from
// the side that was accepted to the far side) decides the relay's life: when it ends, both
// connections close, which also ends the reply direction, even one stuck writing to a peer that
// does not read. The reply direction passes its end of stream on as a half-close, so replies
// that end with the connection complete while the near side may still send.
#include <span>
#include <vector>

#include "platform/buffer_pool.h"
#include "platform/conn.h"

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
  // Pass the reply direction's end of stream on to the near side as a half-close.
  bool halfClose = true;
  // End the whole relay when the reply direction ends (one exchange per connection).
  bool closeOnReplyEnd = false;
};

// Relays near to far until that direction ends, and far to near beside it; returns when both
// have ended, with both connections closed.
Task<void> Relay(RelaySource& nearIn, RelaySink& nearOut, RelaySource& farIn, RelaySink& farOut,
                 RelayPolicy policy);

// The frame of every relay around its two direction loops: `forward` (near to far) runs here
// and decides the relay's life, closing both connections when it ends; `backward` (far to
// near) runs beside it and passes its end on as the policy says. Returns when both have ended.
Task<void> RelayDirections(Conn& nearConn, Conn& farConn, Task<void> forward, Task<void> backward,
                           RelayPolicy policy);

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
