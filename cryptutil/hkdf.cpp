#include "cryptutil/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <initializer_list>
#include <tuple>

#include "cryptutil/errors.h"
#include "cryptutil/random.h"

namespace cryptutil {
namespace {

constexpr std::size_t kHashSize = 32;
static_assert(std::tuple_size_v<HkdfKey> == kHashSize, "the key is one block of the expansion");

// Fetching an algorithm takes the library's locks; do it once per process.
EVP_MAC* HmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// One HMAC-SHA256 context per thread, its digest chosen once: a key derivation per connection
// then only re-keys it (the library's one-shot KDF looks up its digest and MAC by name on every
// call).
EVP_MAC_CTX* ThreadHmac() {
  struct Holder {
    EVP_MAC_CTX* ctx = nullptr;
    ~Holder() { EVP_MAC_CTX_free(ctx); }
  };
  thread_local Holder holder;
  if (holder.ctx == nullptr && HmacAlgorithm() != nullptr) {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(HmacAlgorithm());
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      ctx = nullptr;
    }
    holder.ctx = ctx;
  }
  return holder.ctx;
}

// HMAC-SHA256 of the parts, in order, under `key`. An empty key is a block of zeros to HMAC; it
// is passed as such, because a null key would keep the context's previous one.
bool Hmac(EVP_MAC_CTX* ctx, std::span<const uint8_t> key,
          std::initializer_list<std::span<const uint8_t>> parts, uint8_t* out) {
  static const uint8_t kZeros[kHashSize] = {};
  const uint8_t* key_data = key.empty() ? kZeros : key.data();
  std::size_t key_size = key.empty() ? sizeof kZeros : key.size();
  if (EVP_MAC_init(ctx, key_data, key_size, nullptr) != 1) return false;
  for (auto part : parts) {
    if (!part.empty() && EVP_MAC_update(ctx, part.data(), part.size()) != 1) return false;
  }
  std::size_t written = 0;
  return EVP_MAC_final(ctx, out, &written, kHashSize) == 1 && written == kHashSize;
}

}  // namespace

std::error_code HkdfSha256WithSalt(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                   std::span<const uint8_t> info, HkdfKey& key) {
  EVP_MAC_CTX* ctx = ThreadHmac();
  if (ctx == nullptr) return Errc::kCryptoFailure;
  // Extract, then the first block of the expansion, which is the whole key.
  uint8_t prk[kHashSize];
  static const uint8_t kFirstBlock[] = {1};
  bool ok = Hmac(ctx, salt, {secret}, prk) && Hmac(ctx, {prk, kHashSize}, {info, kFirstBlock},
                                                   key.data());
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
