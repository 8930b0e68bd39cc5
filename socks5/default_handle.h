#pragma once
// The direct handler: connects every request from this host and relays UDP through one
// connected socket per client address.
#include "socks5/server.h"

namespace socks5 {

class DefaultHandle final : public Handler {
 public:
  // CONNECT: connect, reply, relay both ways. UDP ASSOCIATE: the association procedure.
  platform::Task<std::error_code> TCPHandle(Server& server, platform::Conn& conn,
                                            const Request& request) override;
  // Sends the datagram's data through the client's exchange, creating it (towards the
  // datagram's destination) when the client has none.
  platform::Task<std::error_code> UDPHandle(Server& server,
                                            const platform::udp::endpoint& clientAddr,
                                            const Datagram& datagram) override;
};

}  // namespace socks5
