/*
 * Fills the platform's listener hooks with the transparent sockets; the receive hook reads on past
 * unusable and empty datagrams, so its caller gets a datagram with data or a socket error.
 */
#include "tproxy/listener_sockets.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "tproxy/errors.h"
#include "tproxy/sockets.h"

namespace tproxy {
namespace {

using platform::udp;

platform::Task<platform::IoResult> ReceiveDiverted(platform::UdpConn& conn,
                                                   asio::mutable_buffer buffer,
                                                   udp::endpoint& from, udp::endpoint& to) {
  for (;;) {
    auto received = co_await ReadFromUDP(conn, buffer, from, to);
    // ReadFromUDP sets the sender before it looks for the destination, so the log line can name it
    // even here.
    if (IsBadDatagram(received.ec)) {
      // One datagram we cannot route; the others are not affected.
      platform::Log(platform::WithContext(received.ec, "udp from " + platform::EndpointText(from)));
      continue;
    }
    if (!received.ec && received.n == 0) continue;  // nothing to carry
    co_return received;
  }
}

}  // namespace

platform::ListenerSockets TransparentSockets() {
  platform::ListenerSockets sockets;
  sockets.OpenTCP = ListenTCP;
  sockets.OpenUDP = ListenUDP;
  sockets.Receive = ReceiveDiverted;
  return sockets;
}

}  // namespace tproxy
