#include "cryptutil/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "cryptutil/errors.h"
#include "cryptutil/random.h"

namespace cryptutil {
namespace {

struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Fetching an algorithm takes the library's locks; do it once per process.
EVP_KDF* HkdfAlgorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// OSSL_PARAM wants a non-const, non-null pointer even for an empty input it only reads.
void* ParamData(std::span<const uint8_t> bytes) {
  static uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

}  // namespace

std::error_code HkdfSha256WithSalt(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                   std::span<const uint8_t> info, HkdfKey& key) {
  EVP_KDF* kdf = HkdfAlgorithm();
  if (kdf == nullptr) return Errc::kCryptoFailure;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return Errc::kCryptoFailure;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ParamData(secret), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ParamData(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ParamData(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1)
    return Errc::kCryptoFailure;
  return {};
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
