#include "cryptutil/hkdf.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "cryptutil/errors.h"
#include "cryptutil/random.h"
#include "cryptutil/sha256.h"
#include "cryptutil/wipe.h"

namespace cryptutil {
namespace {

constexpr std::size_t kHashSize = SHA256Hash::kSize;
static_assert(std::tuple_size_v<HkdfKey> == kHashSize, "the key is one block of the expansion");

// HMAC-SHA256 of the parts, in order, under `key` (a derivation per connection keys it four
// times, so this is built on the hash directly rather than on the library's MAC objects).
bool Hmac(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts,
          uint8_t* out) {
  SHA256Hash hash;
  bool ok = true;
  // The key, zero-padded to a block (hashed first when longer), XORed with the pads.
  uint8_t block[SHA256Hash::kBlockSize] = {};
  if (key.size() > sizeof block) {
    ok = hash.Update(key) && hash.Final(block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  for (uint8_t& b : block) b ^= 0x36;
  uint8_t inner[kHashSize];
  ok = ok && hash.Update(block);
  for (auto part : parts) ok = ok && hash.Update(part);
  ok = ok && hash.Final(inner);
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  ok = ok && hash.Update(block) && hash.Update(inner) && hash.Final(out);
  Wipe(block, sizeof block);
  Wipe(inner, sizeof inner);
  return ok;
}

}  // namespace

std::error_code HkdfSha256WithSalt(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                   std::span<const uint8_t> info, HkdfKey& key) {
  // Extract, then the first block of the expansion, which is the whole key.
  uint8_t prk[kHashSize];
  static const uint8_t kFirstBlock[] = {1};
  bool ok = Hmac(salt, {secret}, prk) && Hmac({prk, kHashSize}, {info, kFirstBlock}, key.data());
  Wipe(prk, sizeof prk);
  return ok ? std::error_code{} : Errc::kCryptoFailure;
}

std::error_code HkdfSha256RandomSalt(std::span<const uint8_t> secret, std::span<const uint8_t> info,
                                     std::size_t salt_size, HkdfKey& key,
                                     std::vector<uint8_t>& salt) {
  std::vector<uint8_t> fresh(salt_size);
  if (auto ec = RandomBytes(fresh)) return ec;
  if (auto ec = HkdfSha256WithSalt(secret, fresh, info, key)) return ec;
  salt = std::move(fresh);
  return {};
}

}  // namespace cryptutil
