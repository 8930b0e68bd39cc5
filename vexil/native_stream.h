#pragma once
// The client's end of a native TCP stream, shared by every mode that opens streams to a native
// server (the SOCKS5 and HTTP fronts of the client, later the tunnel and transparent proxy):
// dial the server, send the salt and frame 1 naming the destination, then relay.
#include <memory>
#include <span>
#include <string>

#include "platform/tcp_conn.h"
#include "plugin/plugin.h"
#include "vexil/frame_io.h"

namespace vexil {

// What a stream needs of the mode that opens it.
struct StreamSettings {
  std::string RemoteAddr;  // the native server, host:port
  std::string Password;
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  std::shared_ptr<plugin::TokenGetter> TokenGetter;
};

// The token part (2-byte big-endian length and the token) in front of an address block, when
// a getter is set; an empty token is "Miss Token".
std::error_code PrependToken(plugin::TokenGetter* getter, std::vector<std::uint8_t>& block);

class NativeStream {
 public:
  // Dials the server (10-second connect time-out) on the caller's executor, applies the
  // keep-alive and deadline settings, sends the salt and frame 1 with `block` (the address
  // block, with the token part in front when a getter is set).
  static platform::Task<std::error_code> Open(const StreamSettings& settings,
                                              std::vector<std::uint8_t> block,
                                              std::unique_ptr<NativeStream>& out);

  platform::TcpConn& server() { return *server_; }

  // Sends application bytes as frames (at most 2048 data bytes each).
  platform::Task<platform::IoResult> Send(std::span<const std::uint8_t> data) {
    return writer_.WriteFrames(*server_, data);
  }

  // One frame holding all of `data`, however long (the first data of the HTTP front).
  platform::Task<platform::IoResult> SendFrame(std::span<const std::uint8_t> data) {
    return writer_.WriteTo(*server_, data, /*needTime=*/false);
  }

  // Relays application to server until anything fails, and server to application beside it;
  // then closes both connections. Returns when both directions have ended.
  platform::Task<void> Relay(platform::Conn& app);

 private:
  NativeStream(const StreamSettings& settings, std::unique_ptr<platform::TcpConn> server,
               const Key& key, const Salt& salt);
  platform::Task<void> Forward(platform::Conn& app);
  platform::Task<void> Reply(platform::Conn& app);
  platform::Task<void> CopyReplies(platform::Conn& app);

  const StreamSettings& settings_;
  std::unique_ptr<platform::TcpConn> server_;
  FrameWriter writer_;
};

}  // namespace vexil
