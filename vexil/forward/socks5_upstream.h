#pragma once
// An existing SOCKS5 proxy as the upstream of the HTTP front: each stream is a CONNECT on a
// control connection of its own, without authentication, reached with a 30-second connect
// time-out and keep-alive switched on every 30 seconds. TCP only: it carries no datagrams.
#include <string>

#include "vexil/seams/upstream.h"

namespace vexil {

inline constexpr int kSocks5ProxyDialSeconds = 30;
inline constexpr int kSocks5ProxyKeepAliveSeconds = 30;

struct Socks5UpstreamSettings {
  std::string Address;  // the SOCKS5 proxy, host:port
  int Timeout = 0;      // keep-alive period of the connection to it (0: the dialer's)
  int Deadline = 0;     // its lifetime (0: none)
};

class Socks5Upstream final : public Upstream {
 public:
  explicit Socks5Upstream(Socks5UpstreamSettings settings) : settings_(std::move(settings)) {}

  platform::Task<std::error_code> Open(std::span<const std::uint8_t> block,
                                       std::unique_ptr<UpstreamStream>& out) const override;
  // The deadline is set once per connection, never moved forward. A request lives until the
  // destination's side ends: the application's own end is only a half-close towards it.
  platform::RelayPolicy Relaying() const override {
    return {.rearmDeadline = 0, .closeOnReplyEnd = true};
  }

  const std::string& PacketServer() const override { return settings_.Address; }
  std::error_code SealPacket(std::span<const std::uint8_t>,
                             std::vector<std::uint8_t>&) const override {
    return std::make_error_code(std::errc::operation_not_supported);
  }
  platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t>,
                                             OpenedPacket&) const override {
    co_return std::make_error_code(std::errc::operation_not_supported);
  }

 private:
  Socks5UpstreamSettings settings_;
};

}  // namespace vexil
