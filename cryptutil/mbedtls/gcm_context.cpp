#include "cryptutil/gcm_context.h"

#include <mbedtls/gcm.h>

#include "cryptutil/errors.h"
#include "cryptutil/mbedtls/aes_tables.h"

namespace cryptutil {

struct AESGCMContext::State {
  State() { mbedtls_gcm_init(&gcm); }
  ~State() { mbedtls_gcm_free(&gcm); }
  mbedtls_gcm_context gcm;
  bool keyed = false;
};

AESGCMContext::AESGCMContext() : state_(std::make_unique<State>()) {}
AESGCMContext::~AESGCMContext() = default;
AESGCMContext::AESGCMContext(AESGCMContext&&) noexcept = default;
AESGCMContext& AESGCMContext::operator=(AESGCMContext&&) noexcept = default;

// A GCM context of mbedTLS seals and opens alike; the direction only matters to OpenSSL's.
std::error_code AESGCMContext::SetKey(std::span<const uint8_t> key, bool /*seal*/) {
  state_->keyed = false;
  if (key.size() != 16 && key.size() != 32) return Errc::kCryptoFailure;
  EnsureAESTables();
  if (mbedtls_gcm_setkey(&state_->gcm, MBEDTLS_CIPHER_ID_AES, key.data(),
                         static_cast<unsigned>(key.size() * 8)) != 0)
    return Errc::kCryptoFailure;
  state_->keyed = true;
  return {};
}

std::error_code AESGCMContext::Seal(Nonce nonce, std::span<const uint8_t> in, uint8_t* out) {
  if (!state_->keyed ||
      mbedtls_gcm_crypt_and_tag(&state_->gcm, MBEDTLS_GCM_ENCRYPT, in.size(), nonce.data(),
                                kNonceSize, nullptr, 0, in.data(), out, kTagSize,
                                out + in.size()) != 0)
    return Errc::kCryptoFailure;
  return {};
}

std::error_code AESGCMContext::Open(Nonce nonce, uint8_t* sealed, std::size_t sealed_len) {
  if (!state_->keyed) return Errc::kCryptoFailure;
  if (sealed_len < kTagSize) return Errc::kAuthFailed;
  std::size_t n = sealed_len - kTagSize;
  // In place: mbedTLS 2.28 reads each input byte before it writes the output byte at the same
  // index, and refuses only an output that starts inside the input, behind its start (the
  // known-answer tests open in place, so a library that changes this fails them).
  int rc = mbedtls_gcm_auth_decrypt(&state_->gcm, n, nonce.data(), kNonceSize, nullptr, 0,
                                    sealed + n, kTagSize, sealed, sealed);
  if (rc == MBEDTLS_ERR_GCM_AUTH_FAILED) return Errc::kAuthFailed;
  if (rc != 0) return Errc::kCryptoFailure;
  return {};
}

}  // namespace cryptutil
