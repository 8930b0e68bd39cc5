#pragma once
// The state of one client's UDP relay, kept per client address in the exchange tables.
#include "platform/exchange_table.h"

namespace socks5 {

using UDPExchange = platform::UDPExchange;

}  // namespace socks5
