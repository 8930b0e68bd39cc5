/*
 * Seals and opens UDP packets and reads the address block that starts a TCP stream. Opening a
 * packet decrypts it in place, then measures the address from its type byte and cuts the plaintext
 * into spans. The stream reader gets the same layout in exact-size reads, so the bytes after the
 * port stay in the connection for whoever reads next.
 */
#include "vexil/cipher/cipher_codec.h"

#include "cryptutil/aes.h"
#include "cryptutil/errors.h"
#include "socks5/address.h"
#include "vexil/cipher/cipher_conn.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

// Bytes of the address (with a name's length byte) for a type and what follows it; 0 when the
// type is unknown or the name empty.
std::size_t AddressSize(std::uint8_t atyp, std::span<const std::uint8_t> after_type) {
  switch (atyp) {
    case socks5::ATYPIPv4: return 4;
    case socks5::ATYPIPv6: return 16;
    case socks5::ATYPDomain:
      if (after_type.empty() || after_type[0] == 0) return 0;
      // The length byte counts too: a 4-byte name gives 5.
      return 1 + std::size_t{after_type[0]};
    default: return 0;
  }
}

}  // namespace

std::error_code EncryptCipherPacket(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> plaintext,
                                    std::vector<std::uint8_t>& packet) {
  return cryptutil::AESCFBEncrypt(plaintext, key, packet);
}

std::error_code DecryptCipherPacket(std::span<const std::uint8_t> key,
                                    std::span<std::uint8_t> packet, OpenedPacket& out) {
  // Checked first because taking the first 16 bytes of a shorter span is undefined.
  if (packet.size() < kCipherIVSize) return cryptutil::Errc::kDataTooShort;
  std::unique_ptr<CFBStream> stream;
  if (auto ec = CFBStream::Make(key, packet.first(kCipherIVSize), false, stream)) return ec;
  std::span<std::uint8_t> plain = packet.subspan(kCipherIVSize);
  stream->Apply(plain.data(), plain.data(), plain.size());

  // A packet of exactly 16 bytes is all IV; without this check plain[0] and subspan(1) would run
  // past the end.
  if (plain.empty()) return Errc::kDataLengthError;
  std::span<const std::uint8_t> rest = std::span<const std::uint8_t>(plain).subspan(1);
  // For IPv4 the address is 4 bytes, so rest needs at least 7 and the whole packet 16 + 1 + 7 =
  // 24.
  std::size_t addr_size = AddressSize(plain[0], rest);
  // The address, the port and at least one data byte.
  if (addr_size == 0 || rest.size() < addr_size + 2 + 1) return Errc::kDataLengthError;
  out = OpenedPacket{.atyp = plain[0],
                     .addr = rest.first(addr_size),
                     .port = rest.subspan(addr_size, 2),
                     .data = rest.subspan(addr_size + 2)};
  return {};
}

platform::Task<std::error_code> ReadAddressBlock(platform::Conn& c,
                                                 std::vector<std::uint8_t>& block) {
  // Type, name length or address, the rest of the name, the port: at most three reads.
  block.assign(1 + 1 + 255 + 2, 0);
  // Stays valid through the reads because block is not resized until they are done.
  std::uint8_t* b = block.data();
  if (auto r = co_await c.ReadFull(asio::buffer(b, 1)); r.ec) co_return r.ec;
  std::size_t first = 0;
  switch (b[0]) {
    case socks5::ATYPIPv4: first = 4 + 2; break;
    case socks5::ATYPIPv6: first = 16 + 2; break;
    case socks5::ATYPDomain: first = 1; break;
    default: co_return Errc::kUnknownAddressType;
  }
  if (auto r = co_await c.ReadFull(asio::buffer(b + 1, first)); r.ec) co_return r.ec;
  std::size_t size = 1 + first;
  if (b[0] == socks5::ATYPDomain) {
    if (b[1] == 0) {
      block.clear();
      co_return std::error_code{};
    }
    // A length byte of 11 gives 13 more bytes and a block of 1 + 1 + 13 = 15; the largest, 255,
    // ends exactly at the buffer's 259.
    std::size_t name_and_port = std::size_t{b[1]} + 2;
    if (auto r = co_await c.ReadFull(asio::buffer(b + 2, name_and_port)); r.ec) co_return r.ec;
    size += name_and_port;
  }
  // Only shrinks. After a failed read the block keeps its full size, so the error must be checked
  // before the contents are used.
  block.resize(size);
  co_return std::error_code{};
}

}  // namespace vexil
