#include "cryptutil/gcm_context.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "cryptutil/errors.h"

namespace cryptutil {
namespace {

// The algorithms, fetched from the provider once per process rather than at every keying.
const EVP_CIPHER* Gcm(std::size_t key_size) {
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return key_size == 16 ? aes128 : key_size == 32 ? aes256 : nullptr;
}

// EVP takes int lengths; a block never comes near this.
constexpr std::size_t kMaxBlock = 0x7fff0000;

}  // namespace

namespace {
EVP_CIPHER_CTX* Ctx(void* handle) { return static_cast<EVP_CIPHER_CTX*>(handle); }
}  // namespace

AESGCMContext::AESGCMContext() : handle_(EVP_CIPHER_CTX_new()) {}
AESGCMContext::~AESGCMContext() { EVP_CIPHER_CTX_free(Ctx(handle_)); }

std::error_code AESGCMContext::SetKey(std::span<const uint8_t> key, bool seal) {
  keyed_ = false;
  const EVP_CIPHER* cipher = Gcm(key.size());
  if (handle_ == nullptr || cipher == nullptr) return Errc::kCryptoFailure;
  // Naming the algorithm makes OpenSSL free and rebuild its provider context; a context that
  // has it already (the per-thread contexts are keyed again for each direction) takes the
  // new key alone.
  EVP_CIPHER_CTX* ctx = Ctx(handle_);
  const EVP_CIPHER* named = EVP_CIPHER_CTX_get0_cipher(ctx) == cipher ? nullptr : cipher;
  if (EVP_CipherInit_ex(ctx, named, nullptr, key.data(), nullptr, seal ? 1 : 0) != 1)
    return Errc::kCryptoFailure;
  keyed_ = true;
  return {};
}

std::error_code AESGCMContext::Seal(Nonce nonce, std::span<const uint8_t> in, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = Ctx(handle_);
  int len = 0;
  int fin = 0;
  if (!keyed_ || in.size() > kMaxBlock ||
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
    return Errc::kCryptoFailure;
  if (!in.empty() &&
      EVP_EncryptUpdate(ctx, out, &len, in.data(), static_cast<int>(in.size())) != 1)
    return Errc::kCryptoFailure;
  OSSL_PARAM tag[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, out + in.size(), kTagSize),
      OSSL_PARAM_construct_end()};
  if (EVP_EncryptFinal_ex(ctx, out + len, &fin) != 1 || EVP_CIPHER_CTX_get_params(ctx, tag) != 1)
    return Errc::kCryptoFailure;
  return {};
}

std::error_code AESGCMContext::Open(Nonce nonce, uint8_t* sealed, std::size_t sealed_len) {
  EVP_CIPHER_CTX* ctx = Ctx(handle_);
  if (!keyed_ || sealed_len > kMaxBlock) return Errc::kCryptoFailure;
  if (sealed_len < kTagSize) return Errc::kAuthFailed;
  std::size_t n = sealed_len - kTagSize;
  int len = 0;
  int fin = 0;
  // The tag goes in with the nonce: one parameter call instead of a separate control call.
  OSSL_PARAM tag[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, sealed + n, kTagSize),
      OSSL_PARAM_construct_end()};
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), tag) != 1)
    return Errc::kCryptoFailure;
  if (n > 0 && EVP_DecryptUpdate(ctx, sealed, &len, sealed, static_cast<int>(n)) != 1)
    return Errc::kCryptoFailure;
  if (EVP_DecryptFinal_ex(ctx, sealed + len, &fin) != 1) return Errc::kAuthFailed;
  return {};
}

}  // namespace cryptutil
