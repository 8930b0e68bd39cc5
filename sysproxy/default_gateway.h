#pragma once
// The machine's default gateway, as the routing table names it.
#include <string>
#include <string_view>

#include "platform/asio.h"

namespace sysproxy {

// The first address after "default" in the text of `ip route`; "Can not find default gateway"
// when there is none.
std::error_code ParseDefaultGateway(std::string_view routes, std::string& gateway);

// Runs `ip route` (without blocking the loop) and parses its output. A failing command gives
// its output followed by the failure.
platform::Task<std::error_code> GetDefaultGateway(std::string& gateway);

}  // namespace sysproxy
