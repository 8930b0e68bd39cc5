#pragma once
// The native protocol as a server speaks it: a stream starts with the client's salt and frame 1
// (time stamp, optional token, destination); the server answers with its own salt and frames.
// A packet is one sealed datagram naming its destination; a reply names the client.
#include <memory>
#include <string>

#include "plugin/plugin.h"
#include "vexil/seams/server_protocol.h"

namespace vexil {

class NativeServerProtocol final : public ServerProtocol {
 public:
  NativeServerProtocol(std::string password, std::shared_ptr<plugin::TokenChecker> checker)
      : password_(std::move(password)), checker_(std::move(checker)) {}

  platform::Task<std::error_code> Accept(platform::Conn& c, std::string& destination,
                                         std::unique_ptr<ServerStream>& out) const override;
  // The deadline moves forward before every read.
  platform::RelayPolicy Relaying(int tcpDeadline) const override {
    return {.rearmDeadline = tcpDeadline};
  }
  platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                             OpenedPacket& out) const override;
  std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                             std::vector<std::uint8_t>& packet) const override;
  // An old time stamp is answered by silence for a random 1 to 599 seconds.
  std::chrono::seconds WaitBeforeReporting(std::error_code ec) const override;

 private:
  std::string password_;
  std::shared_ptr<plugin::TokenChecker> checker_;
};

}  // namespace vexil
