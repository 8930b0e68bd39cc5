#pragma once
// The relay mode: one local port forwarded to one remote address, TCP and UDP at once, with no
// protocol of its own. Bytes and datagrams pass unchanged; each client address gets one UDP
// socket towards the remote (its exchange), and replies go back from the listening socket.
#include <memory>
#include <string>

#include "vexil/seams/port_service.h"

namespace vexil {

class Relay final : public PortService {
 public:
  // Resolves `listen`, then `remote` (a name is looked up here, once); opens nothing.
  static platform::Task<std::error_code> NewRelay(std::string listen, std::string remote,
                                                  int tcpTimeout, int tcpDeadline,
                                                  int udpDeadline, std::shared_ptr<Relay>& out);

  // Dials the remote and relays both directions (spliced, when `c` is a TCP connection); the
  // deadline, when set, was set once on each connection and bounds its whole life.
  platform::Task<std::error_code> TCPHandle(platform::Conn& c) override;
  // Sends the datagram through the client address's exchange, made on its first datagram.
  platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                            std::span<std::uint8_t> data) override;

  platform::tcp::endpoint RemoteTCPAddr;
  platform::udp::endpoint RemoteUDPAddr;
};

// NewRelay, then ListenAndServe.
platform::Task<std::error_code> RunRelay(std::string listen, std::string remote, int tcpTimeout,
                                         int tcpDeadline, int udpDeadline);

}  // namespace vexil
