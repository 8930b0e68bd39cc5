/*
 * Puts the destination and the server in front of an error's text, and passes `ec` along with it
 * so that callers can still test for the original error.
 */
#include "vexil/seams/open_failure.h"

#include <string>

#include "platform/error_context.h"

namespace vexil {

std::error_code OpenFailure(std::error_code ec, std::string_view destination,
                            const Upstream& upstream) {
  return platform::WithText("no stream to " + std::string(destination) + " through " +
                                upstream.PacketServer() + ": " + ec.message(),
                            ec);
}

}  // namespace vexil
