/*
 * Turns the address block of a request into text to dial, refusing unknown types and empty
 * results; the whole-block form splits the bytes and calls the other.
 */
#include "vexil/seams/destination.h"

#include "socks5/address.h"
#include "vexil/errors.h"

namespace vexil {

std::error_code DestinationOf(std::uint8_t atyp, std::span<const std::uint8_t> addr,
                              std::span<const std::uint8_t> port, std::string& out) {
  if (atyp != socks5::ATYPIPv4 && atyp != socks5::ATYPDomain && atyp != socks5::ATYPIPv6) {
    return Errc::kNoDestination;
  }
  out = socks5::ToAddress(atyp, addr, port);
  if (out.empty()) return Errc::kNoDestination;
  return {};
}

std::error_code DestinationOf(std::span<const std::uint8_t> block, std::string& out) {
  // Keeps size() - 3 from wrapping. A 7-byte IPv4 block splits into 1 type, 4 address and 2 port
  // bytes.
  if (block.size() < 3) return Errc::kContentTooShort;
  return DestinationOf(block[0], block.subspan(1, block.size() - 3), block.last(2), out);
}

}  // namespace vexil
