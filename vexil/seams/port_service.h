#pragma once
// The frame of every mode that serves TCP and UDP on one address (the servers, the relay, the
// tunnel, the transparent proxy): the listener pair; each accepted connection gets the keep-alive and deadline
// settings and goes to TCPHandle, each datagram to UDPHandle; what either returns ends that
// connection or datagram only and is logged, one line each. A mode brings the two handlers and
// the replies of its exchanges.
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/conn.h"
#include "platform/exchange_table.h"
#include "platform/listeners.h"

namespace vexil {

// One log line for a failed connection, or for a failed datagram through the bounded log of
// datagram failures (platform/flood_log.h).
void LogFailure(std::error_code ec, bool datagram);

class PortService : public std::enable_shared_from_this<PortService> {
 public:
  // `sockets`: how the listener pair opens and reads its sockets (the plain ones by default).
  explicit PortService(platform::ListenerSockets sockets = {})
      : listeners_(std::make_shared<platform::Listeners>(std::move(sockets))) {}
  virtual ~PortService() = default;

  // Runs the TCP and the UDP side and returns the first error of either.
  platform::Task<std::error_code> ListenAndServe();
  platform::Task<std::error_code> RunTCPServer();
  platform::Task<std::error_code> RunUDPServer();
  // Carries one accepted connection (its settings applied); the caller closes it.
  virtual platform::Task<std::error_code> TCPHandle(platform::Conn& c) = 0;
  // Carries one received datagram (which it may change in place).
  virtual platform::Task<std::error_code> UDPHandle(platform::udp::endpoint clientAddr,
                                                    std::span<std::uint8_t> data) = 0;
  // Closes the listener and the UDP socket, now or as soon as they open.
  std::error_code Shutdown();
  // Both sockets are open and Shutdown has not been called.
  bool Listening() const { return listeners_->TCPOpen() && listeners_->UDPOpen(); }

  platform::tcp::endpoint TCPAddr;
  platform::udp::endpoint UDPAddr;
  int TCPDeadline = 0;
  int TCPTimeout = 0;
  int UDPDeadline = 0;
  std::shared_ptr<platform::ExchangeTable> UDPExchanges;  // made when serving starts

 protected:
  // Resolves `listen` for TCP and UDP and keeps the settings; opens nothing.
  platform::Task<std::error_code> Init(const std::string& listen, int tcpTimeout, int tcpDeadline,
                                       int udpDeadline);
  // Fixes what serving needs (the exchange table, then the mode's own Prepare) once.
  void Freeze();
  virtual void Prepare() {}
  // One received datagram with the address it was sent to, where the sockets report it (the
  // transparent proxy's original destination); most modes need only the sender.
  virtual platform::Task<std::error_code> UDPHandleAt(platform::udp::endpoint from,
                                                      platform::udp::endpoint,
                                                      std::span<std::uint8_t> data) {
    return UDPHandle(from, data);
  }
  // What ends a connection or datagram with an error, the connection still open (`conn`; none
  // for a datagram) and the datagram's buffer already released: logs it. The servers first
  // wait as their protocol says.
  virtual platform::Task<void> Failed(std::error_code ec, asio::ip::address source,
                                      platform::Conn* conn);
  // The listening UDP socket, once open: replies to clients go out through it.
  platform::UdpConnPtr UDPConn() const { return listeners_->UDPConn(); }

 private:
  platform::Listeners::ConnSession Connections();
  platform::AddressedDatagramSession Datagrams();
  static platform::Task<void> ServeConn(std::shared_ptr<PortService> self,
                                        platform::AcceptedSocket socket);
  static platform::Task<void> ServeDatagram(std::shared_ptr<PortService> self,
                                            platform::udp::endpoint from,
                                            platform::udp::endpoint to,
                                            std::unique_ptr<std::uint8_t[]> buffer,
                                            std::size_t n);

  const std::shared_ptr<platform::Listeners> listeners_;
  std::once_flag frozen_;
};

}  // namespace vexil
