#pragma once
// A front with nothing to answer (tunnel, transparent proxy): open a stream to the destination
// and relay the application's connection through it.
#include <memory>
#include <span>

#include "vexil/seams/upstream.h"

namespace vexil {

// The upstream is held for the whole relay; `block` only until the stream is open.
platform::Task<std::error_code> RelayThroughUpstream(std::shared_ptr<const Upstream> upstream,
                                                     std::span<const std::uint8_t> block,
                                                     platform::Conn& app);

}  // namespace vexil
