#pragma once
// The replies of an exchange that goes through an upstream (the SOCKS5 front, the tunnel, the
// transparent proxy): each packet from the server is opened here, with the address of the host
// that sent it as the server names it, and handed on by the front. A packet that does not open
// is logged and ends the exchange.
#include <memory>
#include <span>

#include "platform/exchange_table.h"
#include "vexil/seams/upstream.h"

namespace vexil {

class UpstreamReplies : public platform::ExchangeReplies {
 public:
  explicit UpstreamReplies(std::shared_ptr<const Upstream> upstream)
      : upstream_(std::move(upstream)) {}

  platform::Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                                        const platform::udp::endpoint& sender,
                                        std::span<std::uint8_t> buffer, std::size_t room,
                                        std::size_t n) final;
  void Ended(const platform::UDPExchange& exchange, std::error_code readError) final;

 protected:
  // Hands one opened reply to the application; `reply.Block()` names its sender (empty when
  // the server named none). A failure ends the exchange.
  virtual std::error_code Deliver(const platform::UDPExchange& exchange,
                                  const OpenedPacket& reply) = 0;
  // The exchange has ended (after its entry went and its socket closed).
  virtual void Finished(const platform::UDPExchange&) {}

  const std::shared_ptr<const Upstream> upstream_;
};

}  // namespace vexil
