/*
 * Runs a mode's TCP and UDP sides. The three serving methods first call Freeze, then give the
 * listeners a session function that starts ServeConn for each connection or ServeDatagram for each
 * datagram. Those call the mode's handlers and pass a handler's error to Failed. Init must have
 * succeeded before serving, because Freeze and the listeners read the addresses and timeouts it
 * stores.
 */
#include "vexil/seams/port_service.h"

#include "platform/conn_record.h"
#include "platform/flood_log.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "platform/tcp_conn.h"
#include "vexil/util.h"

namespace vexil {

using platform::Task;

void LogFailure(std::error_code ec, bool datagram) {
  // Anybody can send bad datagrams by the thousand; their lines are bounded.
  if (datagram) {
    platform::DatagramFailures().Log(ec.message());
  } else {
    platform::Log(ec);
  }
}

Task<std::error_code> PortService::Init(const std::string& listen, int tcpTimeout, int tcpDeadline,
                                      int udpDeadline) {
  if (auto ec = co_await platform::ResolveTCP(listen, TCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(listen, UDPAddr)) co_return ec;
  TCPTimeout = tcpTimeout;
  TCPDeadline = tcpDeadline;
  UDPDeadline = udpDeadline;
  co_return std::error_code{};
}

void PortService::Freeze() {
  // TCP and UDP can be started by separate calls on one object; call_once makes both use the same
  // exchange table.
  std::call_once(frozen_, [this] {
    UDPExchanges = std::make_shared<platform::ExchangeTable>(platform::Io().get_executor(),
                                                              UDPDeadline);
    UDPExchanges->CountUnder(platform::Service(platform::EndpointText(UDPAddr)));
    // Runs after the table is made, so a mode's Prepare can already use UDPExchanges.
    Prepare();
    listeners_->SetAcceptedKeepAlive(TCPTimeout);
  });
}

platform::Listeners::ConnSession PortService::Connections() {
  // The session holds a share of the service, so the object must be owned by a shared_ptr;
  // shared_from_this throws otherwise.
  return [self = shared_from_this()](platform::AcceptedSocket s) {
    return ServeConn(self, std::move(s));
  };
}

platform::AddressedDatagramSession PortService::Datagrams() {
  return [self = shared_from_this()](platform::udp::endpoint from, platform::udp::endpoint to,
                                     std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
    return ServeDatagram(self, from, to, std::move(buffer), n);
  };
}

Task<std::error_code> PortService::ListenAndServe() {
  Freeze();
  return listeners_->Serve(TCPAddr, Connections(), UDPAddr, Datagrams());
}

Task<std::error_code> PortService::RunTCPServer() {
  Freeze();
  return listeners_->ServeTCP(TCPAddr, Connections());
}

Task<std::error_code> PortService::RunUDPServer() {
  Freeze();
  return listeners_->ServeUDP(UDPAddr, Datagrams());
}

// Static with `self` by value, because a member coroutine would keep only the bare `this`, while
// this frame owns a share until the connection ends.
Task<void> PortService::ServeConn(std::shared_ptr<PortService> self,
                                  platform::AcceptedSocket socket) {
  platform::TcpConn c(std::move(socket), self->TCPTimeout);
  if (auto ec = ApplyTCPSettings(c, self->TCPTimeout, self->TCPDeadline)) {
    platform::NoteFailure(c, ec);
    // Failed settings are logged directly and do not pass through Failed, so a mode that waits
    // there does not wait for these.
    platform::Log(ec);
  } else if (auto ec = co_await self->TCPHandle(c)) {
    platform::NoteFailure(c, ec);
    co_await self->Failed(ec, c.RemoteAddr().address(), &c);
  }
  // Comes after Failed has returned, so an override can keep the connection open for as long as it
  // waits.
  c.Close();
}

Task<void> PortService::ServeDatagram(std::shared_ptr<PortService> self,
                                      platform::udp::endpoint from, platform::udp::endpoint to,
                                      std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
  // The handler gets a span into `buffer`, which this frame owns until the handler is done; a
  // handler that needs the data later must copy it.
  if (auto ec = co_await self->UDPHandleAt(from, to, {buffer.get(), n})) {
    // Freed first, so that a long wait in Failed does not keep the datagram's memory.
    buffer.reset();
    co_await self->Failed(ec, from.address(), nullptr);
  }
}

Task<void> PortService::Failed(std::error_code ec, asio::ip::address, platform::Conn* conn) {
  // A null `conn` is what marks a datagram, and sends its line to the bounded log.
  LogFailure(ec, conn == nullptr);
  // Nothing is awaited here; the co_return is what makes this a coroutine.
  co_return;
}

std::error_code PortService::Shutdown() {
  listeners_->Stop();
  return {};
}

}  // namespace vexil
