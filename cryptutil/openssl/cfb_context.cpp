/*
 * Runs an AES-CFB128 stream through OpenSSL's EVP layer. Start picks the cipher by key length and
 * sets up a new context; Apply then pushes bytes through it, and that context carries the position
 * in the stream from call to call.
 */
#include "cryptutil/cfb_context.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "cryptutil/errors.h"

namespace cryptutil {

struct AESCFBContext::State {
  // Also cleans up when Start fails halfway; a null ctx is accepted.
  ~State() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx = nullptr;
};

AESCFBContext::AESCFBContext() = default;
AESCFBContext::~AESCFBContext() = default;
AESCFBContext::AESCFBContext(AESCFBContext&&) noexcept = default;
AESCFBContext& AESCFBContext::operator=(AESCFBContext&&) noexcept = default;

std::error_code AESCFBContext::Start(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                     bool encrypt) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cfb128()
                             : key.size() == 32 ? EVP_aes_256_cfb128()
                                                : nullptr;
  if (cipher == nullptr || iv.size() != 16) return Errc::kCryptoFailure;
  auto state = std::make_unique<State>();
  state->ctx = EVP_CIPHER_CTX_new();
  if (state->ctx == nullptr ||
      EVP_CipherInit_ex(state->ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return Errc::kCryptoFailure;
  // The old stream is replaced only here, so a failed Start leaves it running.
  state_ = std::move(state);
  return {};
}

void AESCFBContext::Apply(const uint8_t* in, uint8_t* out, std::size_t n) {
  // CFB needs no padding and never refuses input: every byte in gives one byte out.
  while (n > 0) {
    // EVP lengths are int, so 3 GiB goes in as 2147483647 bytes, then 1073741825.
    int piece = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    int len = 0;
    EVP_CipherUpdate(state_->ctx, out, &len, in, piece);
    in += piece;
    out += piece;
    n -= static_cast<std::size_t>(piece);
  }
}

}  // namespace cryptutil
