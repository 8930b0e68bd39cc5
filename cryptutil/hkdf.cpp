#include "cryptutil/hkdf.h"

// The SHA-256 block functions are deprecated in OpenSSL 3 in favour of the provider layer, but
// they are the same code underneath, without an allocation or a provider lookup per keying.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "cryptutil/errors.h"
#include "cryptutil/random.h"

namespace cryptutil {
namespace {

constexpr std::size_t kHashSize = SHA256_DIGEST_LENGTH;
static_assert(std::tuple_size_v<HkdfKey> == kHashSize, "the key is one block of the expansion");

// HMAC-SHA256 of the parts, in order, under `key` (a derivation per connection keys it four
// times, so this is built on the hash directly rather than on the library's MAC objects).
bool Hmac(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts,
          uint8_t* out) {
  // The key, zero-padded to a block (hashed first when longer), XORed with the pads.
  uint8_t block[SHA256_CBLOCK] = {};
  if (key.size() > sizeof block) {
    SHA256(key.data(), key.size(), block);
  } else {
    std::copy(key.begin(), key.end(), block);
  }
  for (uint8_t& b : block) b ^= 0x36;
  SHA256_CTX ctx;
  uint8_t inner[kHashSize];
  bool ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, block, sizeof block) == 1;
  for (auto part : parts) ok = ok && SHA256_Update(&ctx, part.data(), part.size()) == 1;
  ok = ok && SHA256_Final(inner, &ctx) == 1;
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  ok = ok && SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, block, sizeof block) == 1 &&
       SHA256_Update(&ctx, inner, sizeof inner) == 1 && SHA256_Final(out, &ctx) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok;
}

}  // namespace

std::error_code HkdfSha256WithSalt(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                   std::span<const uint8_t> info, HkdfKey& key) {
  // Extract, then the first block of the expansion, which is the whole key.
  uint8_t prk[kHashSize];
  static const uint8_t kFirstBlock[] = {1};
  bool ok = Hmac(salt, {secret}, prk) && Hmac({prk, kHashSize}, {info, kFirstBlock}, key.data());
  OPENSSL_cleanse(prk, sizeof prk);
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
