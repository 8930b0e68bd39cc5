#pragma once
// The host:port text of a message's address and port fields.
#include <cstdint>
#include <span>
#include <string>

namespace socks5 {

// Type 3: the host is the bytes after the length byte. Any other type: the field read as an IP
// address, 4 or 16 bytes (an IPv4-mapped one dotted). The port is big-endian. A host with a
// colon is put in brackets. A field that holds no address (no length byte, an IP field of
// another length) or a short port gives the empty text.
std::string MessageAddress(std::uint8_t atyp, std::span<const std::uint8_t> addr,
                           std::span<const std::uint8_t> port);

}  // namespace socks5
