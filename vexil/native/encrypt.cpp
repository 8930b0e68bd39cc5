// Keys, the nonce sequence and whole UDP packets of the native format.
#include "vexil/native/encrypt.h"

#include <algorithm>

#include "cryptutil/hkdf.h"
#include "plugin/token.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

// Spelled out as characters, so the info is exactly 5 bytes with no terminating zero. Both key
// functions pass it; changing it changes every derived key.
constexpr uint8_t kInfo[] = {'v', 'e', 'x', 'i', 'l'};

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Cuts `n` bytes off the front of `rest` into `field`; false when fewer remain.
bool Take(std::span<const uint8_t>& rest, std::size_t n, std::span<const uint8_t>& field) {
  if (rest.size() < n) return false;
  field = rest.first(n);
  rest = rest.subspan(n);
  return true;
}

// Strips the 2-byte length and the token in front of the address block and checks the token.
std::error_code StripToken(std::span<const uint8_t>& rest, const plugin::TokenChecker& checker) {
  std::span<const uint8_t> length;
  std::span<const uint8_t> token;
  // || runs left to right, so the first Take has filled `length` before the second reads it.
  // Length bytes 0x01 0x02 ask for 258 token bytes.
  if (!Take(rest, 2, length) || !Take(rest, (length[0] << 8) | length[1], token))
    return Errc::kContentTooShort;
  return checker.Check(token);
}

// Splits type, address, port and data; an unknown type leaves the other fields empty.
std::error_code SplitAddress(std::span<const uint8_t> rest, DecryptedPacket& out) {
  if (rest.empty()) return Errc::kContentTooShort;
  uint8_t atyp = rest[0];
  rest = rest.subspan(1);
  std::size_t addr_size = 0;
  switch (atyp) {
    case 1: addr_size = 4; break;
    case 4: addr_size = 16; break;
    case 3:
      if (rest.empty()) return Errc::kContentTooShort;
      // The length byte is only peeked at and stays in `rest`, so `addr` covers it too: a length
      // of 11 gives a 12-byte address field, with the port right behind it.
      addr_size = 1 + std::size_t{rest[0]};
      break;
    default:
      out.atyp = atyp;
      return {};
  }
  std::span<const uint8_t> addr;
  std::span<const uint8_t> port;
  // Both cuts go into locals and `out` is filled only once they succeed, so short content leaves
  // its fields at their defaults. Whatever remains, possibly nothing, is the data.
  if (!Take(rest, addr_size, addr) || !Take(rest, 2, port)) return Errc::kContentTooShort;
  out.atyp = atyp;
  out.addr = addr;
  out.port = port;
  out.data = rest;
  return {};
}

}  // namespace

Nonce NextNonce(const Nonce& n) {
  // The sum is done in int and then cut to 16 bits, which carries from byte 0 into byte 1: bytes
  // 255, 0 give 256, stored as 0, 1.
  auto value = static_cast<uint16_t>(n[0] + 256 * n[1] + 1);
  Nonce next{};
  next[0] = static_cast<uint8_t>(value);
  next[1] = static_cast<uint8_t>(value >> 8);
  return next;
}

std::error_code GetKey(std::string_view password, const Salt& salt, Key& key) {
  return cryptutil::HkdfSha256WithSalt(Bytes(password), salt, kInfo, key);
}

std::error_code PrepareKey(std::string_view password, Key& key, Salt& salt) {
  std::vector<uint8_t> fresh;
  if (auto ec = cryptutil::HkdfSha256RandomSalt(Bytes(password), kInfo, kSaltSize, key, fresh))
    return ec;
  std::copy(fresh.begin(), fresh.end(), salt.begin());
  return {};
}

std::error_code Encrypt(std::string_view password, std::span<const uint8_t> data,
                        std::vector<uint8_t>& packet) {
  Key key;
  Salt salt;
  if (auto ec = PrepareKey(password, key, salt)) return ec;
  std::string time = TimeField(UnixNow());
  std::size_t plain_size = time.size() + data.size();
  // Built apart from `packet` so that `data` may point into it.
  std::vector<uint8_t> out(kSaltSize + plain_size + kTagSize);
  // Seven data bytes give 12 + 10 + 7 + 16 = 45 bytes. The last 16 stay free here for the tag,
  // which SealBlock writes behind the plaintext it encrypts in place.
  auto it = std::copy(salt.begin(), salt.end(), out.begin());
  it = std::copy(time.begin(), time.end(), it);
  std::copy(data.begin(), data.end(), it);
  uint8_t* plain = out.data() + kSaltSize;
  if (auto ec = FrameSealer(key).SealBlock(NonceFromSalt(salt), {plain, plain_size}, plain))
    return ec;
  packet = std::move(out);
  return {};
}

std::error_code Decrypt(std::string_view password, std::span<uint8_t> packet,
                        const plugin::TokenChecker* checker, DecryptedPacket& out) {
  out = {};
  // Past this check at least 17 sealed bytes remain, so taking off the 16-byte tag below cannot go
  // under zero.
  if (packet.size() < kMinPacketSize) return Errc::kDataLengthError;
  Salt salt;
  std::copy_n(packet.begin(), kSaltSize, salt.begin());
  Key key;
  if (auto ec = GetKey(password, salt, key)) return ec;
  uint8_t* sealed = packet.data() + kSaltSize;
  std::size_t sealed_size = packet.size() - kSaltSize;
  if (auto ec = FrameOpener(key).OpenBlock(NonceFromSalt(salt), sealed, sealed_size)) return ec;
  std::span<const uint8_t> plain(sealed, sealed_size - kTagSize);
  std::error_code ec;
  switch (CheckTimeField(plain, UnixNow(), ec)) {
    case TimeCheck::kBad: return ec;
    case TimeCheck::kExpired: out.expired = true; return {};
    case TimeCheck::kOk: break;
  }
  // kOk implies at least 10 plaintext bytes, so this cut stays in range; a packet of 29 to 37
  // bytes that opens has already ended as kBad.
  std::span<const uint8_t> rest = plain.subspan(kTimeFieldSize);
  if (checker != nullptr) {
    if (auto token_ec = StripToken(rest, *checker)) return token_ec;
  }
  return SplitAddress(rest, out);
}

}  // namespace vexil
