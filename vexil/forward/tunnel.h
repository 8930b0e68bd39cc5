#pragma once
// The tunnel mode: one local port forwarded to one fixed destination (`ToAddr`) through a
// native server. Each accepted connection becomes a native stream naming ToAddr; each datagram
// a native packet naming it, sent through the client address's exchange; the payloads of the
// server's answers go back bare. The local side speaks no protocol. The VPN mode builds one
// for its DNS traffic.
#include <memory>
#include <string>
#include <vector>

#include "vexil/forward/native_port_service.h"

namespace vexil {

class Tunnel final : public NativePortService {
 public:
  // Resolves `listen`, then `server` (once); `to` goes to the server as it is, unresolved.
  // Opens nothing.
  static platform::Task<std::error_code> NewTunnel(std::string listen, std::string to,
                                                   std::string server, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, std::shared_ptr<Tunnel>& out);

  platform::Task<std::error_code> TCPHandle(platform::Conn& c) override;
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                            std::span<std::uint8_t> data) override;

  std::string ToAddr;

 protected:
  void Prepare() override;

 private:
  // ToAddr's address block, or why it has none (then every connection and datagram fails).
  std::vector<std::uint8_t> destination_;
  std::error_code destination_error_;
};

// NewTunnel, then ListenAndServe.
platform::Task<std::error_code> RunTunnel(std::string listen, std::string to, std::string server,
                                          std::string password, int tcpTimeout, int tcpDeadline,
                                          int udpDeadline);

}  // namespace vexil
