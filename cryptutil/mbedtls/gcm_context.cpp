#include "cryptutil/gcm_context.h"

#include <mbedtls/gcm.h>

#include "cryptutil/errors.h"
#include "cryptutil/mbedtls/aes_tables.h"

namespace cryptutil {

namespace {
mbedtls_gcm_context* Ctx(void* handle) { return static_cast<mbedtls_gcm_context*>(handle); }
}  // namespace

AESGCMContext::AESGCMContext() : handle_(new mbedtls_gcm_context) { mbedtls_gcm_init(Ctx(handle_)); }

AESGCMContext::~AESGCMContext() {
  if (handle_ == nullptr) return;
  mbedtls_gcm_free(Ctx(handle_));
  delete Ctx(handle_);
}

// A GCM context of mbedTLS seals and opens alike; the direction only matters to OpenSSL's.
std::error_code AESGCMContext::SetKey(std::span<const uint8_t> key, bool /*seal*/) {
  keyed_ = false;
  if (handle_ == nullptr || (key.size() != 16 && key.size() != 32)) return Errc::kCryptoFailure;
  EnsureAESTables();
  if (mbedtls_gcm_setkey(Ctx(handle_), MBEDTLS_CIPHER_ID_AES, key.data(),
                         static_cast<unsigned>(key.size() * 8)) != 0)
    return Errc::kCryptoFailure;
  keyed_ = true;
  return {};
}

std::error_code AESGCMContext::Seal(Nonce nonce, std::span<const uint8_t> in, uint8_t* out) {
  if (!keyed_ ||
      mbedtls_gcm_crypt_and_tag(Ctx(handle_), MBEDTLS_GCM_ENCRYPT, in.size(), nonce.data(),
                                kNonceSize, nullptr, 0, in.data(), out, kTagSize,
                                out + in.size()) != 0)
    return Errc::kCryptoFailure;
  return {};
}

std::error_code AESGCMContext::Open(Nonce nonce, uint8_t* sealed, std::size_t sealed_len) {
  if (!keyed_) return Errc::kCryptoFailure;
  if (sealed_len < kTagSize) return Errc::kAuthFailed;
  std::size_t n = sealed_len - kTagSize;
  // In place: mbedTLS 2.28 reads each input byte before it writes the output byte at the same
  // index, and refuses only an output that starts inside the input, behind its start (the
  // known-answer tests open in place, so a library that changes this fails them).
  int rc = mbedtls_gcm_auth_decrypt(Ctx(handle_), n, nonce.data(), kNonceSize, nullptr, 0,
                                    sealed + n, kTagSize, sealed, sealed);
  if (rc == MBEDTLS_ERR_GCM_AUTH_FAILED) return Errc::kAuthFailed;
  if (rc != 0) return Errc::kCryptoFailure;
  return {};
}

}  // namespace cryptutil
