#pragma once
// The destination named by an address block.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace vexil {

// host:port of type, address and port; an unknown type, or an address that gives no text, is
// an error (an empty host would mean this machine).
std::error_code DestinationOf(std::uint8_t atyp, std::span<const std::uint8_t> addr,
                              std::span<const std::uint8_t> port, std::string& out);

// The same for a whole block: type, at least one address byte, and the port as the last two.
std::error_code DestinationOf(std::span<const std::uint8_t> block, std::string& out);

}  // namespace vexil
