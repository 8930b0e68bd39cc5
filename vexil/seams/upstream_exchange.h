#pragma once
// The first step of a front's datagram: through its application address's exchange, or into a
// new exchange whose socket is dialled to the upstream's packet server.
#include <memory>
#include <span>
#include <vector>

#include "platform/exchange_table.h"
#include "vexil/seams/upstream.h"

namespace vexil {

// Seals `plaintext` (the destination's address block and the data) into `packet` and sends it
// through the exchange of `client` when there is one (`fresh` stays empty, the send's error is
// returned). Otherwise reserves a new exchange and dials `remote`: the caller opens the
// exchange with them, or abandons it. A failed dial abandons it here.
platform::Task<std::error_code> SendOrDial(platform::ExchangeTable& exchanges,
                                           const Upstream& upstream,
                                           const platform::udp::endpoint& client,
                                           std::span<const std::uint8_t> plaintext,
                                           std::vector<std::uint8_t>& packet,
                                           std::shared_ptr<platform::UDPExchange>& fresh,
                                           platform::UdpConnPtr& remote);

}  // namespace vexil
