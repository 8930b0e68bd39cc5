#pragma once
// The stream and Shadowsocks variants as a server speaks them: a stream starts with the
// client's IV in clear and the encrypted address block, and both directions run through one
// CipherConn (same key, same IV); a Shadowsocks server puts 16 random bytes at the head of its
// reply. A packet is a fresh IV and the encrypted address block and data; a reply names the
// client. The deadline is set once per connection, never moved forward.
#include "vexil/key.h"
#include "vexil/seams/server_protocol.h"

namespace vexil {

class CipherServerProtocol final : public ServerProtocol {
 public:
  CipherServerProtocol(const Key& key, bool sendsHead) : key_(key), sends_head_(sendsHead) {}

  platform::Task<std::error_code> Accept(platform::Conn& c, std::string& destination,
                                         std::unique_ptr<ServerStream>& out) const override;
  platform::RelayPolicy Relaying(int) const override { return {.rearmDeadline = 0}; }
  platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                             OpenedPacket& out) const override;
  std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                             std::vector<std::uint8_t>& packet) const override;
  bool LogsExchangeEnd() const override { return true; }

 private:
  Key key_;
  bool sends_head_;
};

}  // namespace vexil
