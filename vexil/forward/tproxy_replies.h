#pragma once
// The replies of one transparent-proxy exchange: each packet from the server is opened and its
// data written to the exchange's LocalConn, which is bound to the first destination of the
// application's address and connected to it, so the reply comes from that destination.
#include <memory>

#include "platform/exchange_table.h"
#include "vexil/seams/upstream.h"

namespace vexil {

class TproxyReplies final : public platform::ExchangeReplies {
 public:
  TproxyReplies(std::shared_ptr<const Upstream> upstream, platform::UdpConnPtr localConn)
      : LocalConn(std::move(localConn)), upstream_(std::move(upstream)) {}

  // A packet that does not open, or a failed write, ends the exchange.
  platform::Task<std::error_code> Reply(const platform::UDPExchange& exchange,
                                        std::span<std::uint8_t> buffer, std::size_t room,
                                        std::size_t n) override;
  // Closes LocalConn (RemoteConn is closed by the table).
  void Ended(const platform::UDPExchange& exchange, std::error_code readError) override;

  const platform::UdpConnPtr LocalConn;

 private:
  std::shared_ptr<const Upstream> upstream_;
};

}  // namespace vexil
