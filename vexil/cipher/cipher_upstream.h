#pragma once
// The stream and Shadowsocks variants as a client speaks them: each stream dials the server and
// sends a random IV in clear and the encrypted address block in one write; both directions run
// through one CipherConn (same key, same IV), and a Shadowsocks client drops the 16-byte head of
// the server's reply. A datagram is a fresh IV and the encrypted address block and data. The
// deadline is set once per connection, never moved forward.
#include <string>

#include "vexil/key.h"
#include "vexil/seams/silent_server.h"
#include "vexil/seams/upstream.h"

namespace vexil {

struct CipherSettings {
  std::string RemoteAddr;  // the server, host:port
  Key Password{};          // the key derived from the password
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  bool DropsHead = false;  // Shadowsocks: the reply starts with 16 bytes to drop
};

class CipherUpstream final : public Upstream {
 public:
  explicit CipherUpstream(CipherSettings settings) : settings_(std::move(settings)) {}

  platform::Task<std::error_code> Open(std::span<const std::uint8_t> block,
                                       std::unique_ptr<UpstreamStream>& out) const override;
  platform::RelayPolicy Relaying() const override { return {.rearmDeadline = 0}; }
  const std::string& PacketServer() const override { return settings_.RemoteAddr; }
  std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                             std::vector<std::uint8_t>& packet) const override;
  platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                             OpenedPacket& out) const override;
  bool LogsExchangeEnd() const override { return true; }
  std::string_view SilenceHint() const override { return kWrongPasswordHint; }

 private:
  CipherSettings settings_;
};

}  // namespace vexil
