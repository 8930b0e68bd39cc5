#pragma once
// The dialer through which modes open every outgoing connection: a connect with a time-out.
// Connections are made on the calling task's executor, so a relay and its dialled side share
// one strand.
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/tcp_conn.h"
#include "platform/udp_conn.h"

namespace cryptutil {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // "tcp": a connected stream to host:port.
  virtual platform::Task<std::error_code> DialTCP(std::string_view address,
                                                  std::unique_ptr<platform::TcpConn>& out) = 0;
  // "udp": a datagram socket connected to host:port.
  virtual platform::Task<std::error_code> DialUDP(std::string_view address,
                                                  platform::UdpConnPtr& out) = 0;
  // "udp" towards host:port through a socket that is not connected to it (one socket that
  // sends to many hosts): where the datagram goes. A failure reads as a failed dial.
  virtual platform::Task<std::error_code> ResolveUDP(std::string_view address,
                                                     platform::udp::endpoint& out);
};

class Dial final : public Dialer {
 public:
  explicit Dial(std::chrono::seconds timeout) : Timeout(timeout) {}
  platform::Task<std::error_code> DialTCP(std::string_view address,
                                          std::unique_ptr<platform::TcpConn>& out) override;
  platform::Task<std::error_code> DialUDP(std::string_view address,
                                          platform::UdpConnPtr& out) override;

  std::chrono::seconds Timeout;
};

// A Dial with a 10-second connect time-out.
Dial& DefaultDial();

}  // namespace cryptutil
