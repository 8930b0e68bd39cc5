#pragma once
// The native protocol as a client speaks it: each stream dials the server and sends the salt
// and frame 1 (time stamp, optional token, destination) in one write; the server's direction
// starts with its own salt. A datagram is one sealed packet, with the token in front of the
// address block when a getter is set.
#include <memory>
#include <string>

#include "plugin/plugin.h"
#include "vexil/seams/silent_server.h"
#include "vexil/seams/upstream.h"

namespace vexil {

struct NativeSettings {
  std::string RemoteAddr;  // the native server, host:port
  std::string Password;
  int TCPTimeout = 0;
  int TCPDeadline = 0;
  std::shared_ptr<plugin::TokenGetter> TokenGetter;
};

// The token part (2-byte big-endian length and the token) in front of an address block, when
// a getter is set; an empty token is "Miss Token".
std::error_code PrependToken(plugin::TokenGetter* getter, std::vector<std::uint8_t>& block);

class NativeUpstream final : public Upstream {
 public:
  explicit NativeUpstream(NativeSettings settings) : settings_(std::move(settings)) {}

  platform::Task<std::error_code> Open(std::span<const std::uint8_t> block,
                                       std::unique_ptr<UpstreamStream>& out) const override;
  // The deadline moves forward before every read.
  platform::RelayPolicy Relaying() const override {
    return {.rearmDeadline = settings_.TCPDeadline};
  }
  std::string_view SilenceHint() const override { return kWrongPasswordHint; }
  const std::string& PacketServer() const override { return settings_.RemoteAddr; }
  std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                             std::vector<std::uint8_t>& packet) const override;
  platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                             OpenedPacket& out) const override;

 private:
  NativeSettings settings_;
};

}  // namespace vexil
