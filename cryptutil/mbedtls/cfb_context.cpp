#include "cryptutil/cfb_context.h"

#include <mbedtls/aes.h>

#include <algorithm>

#include "cryptutil/errors.h"
#include "cryptutil/mbedtls/aes_tables.h"

namespace cryptutil {

struct AESCFBContext::State {
  State() { mbedtls_aes_init(&aes); }
  ~State() { mbedtls_aes_free(&aes); }
  mbedtls_aes_context aes;
  int mode = MBEDTLS_AES_ENCRYPT;
  std::size_t offset = 0;  // where the next byte falls in the running block
  unsigned char iv[16] = {};
};

AESCFBContext::AESCFBContext() = default;
AESCFBContext::~AESCFBContext() = default;
AESCFBContext::AESCFBContext(AESCFBContext&&) noexcept = default;
AESCFBContext& AESCFBContext::operator=(AESCFBContext&&) noexcept = default;

std::error_code AESCFBContext::Start(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                     bool encrypt) {
  if ((key.size() != 16 && key.size() != 32) || iv.size() != 16) return Errc::kCryptoFailure;
  EnsureAESTables();
  auto state = std::make_unique<State>();
  // CFB runs the block cipher forwards in both directions.
  if (mbedtls_aes_setkey_enc(&state->aes, key.data(), static_cast<unsigned>(key.size() * 8)) != 0)
    return Errc::kCryptoFailure;
  state->mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
  std::copy(iv.begin(), iv.end(), state->iv);
  state_ = std::move(state);
  return {};
}

void AESCFBContext::Apply(const uint8_t* in, uint8_t* out, std::size_t n) {
  // Byte by byte, each input byte read before its output byte is written: in place is safe.
  mbedtls_aes_crypt_cfb128(&state_->aes, state_->mode, n, &state_->offset, state_->iv, in, out);
}

}  // namespace cryptutil
