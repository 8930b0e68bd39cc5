#include "cryptutil/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "cryptutil/cipher_ctx.h"
#include "cryptutil/errors.h"
#include "cryptutil/random.h"

namespace cryptutil {
namespace {

// A key in its normalised form: 16 bytes stay AES-128, everything else becomes 32 bytes.
struct NormalKey {
  std::array<uint8_t, 32> bytes{};
  std::size_t size = 32;
};

NormalKey Normalise(std::span<const uint8_t> key) {
  NormalKey k;
  if (key.size() == 16) k.size = 16;
  std::copy_n(key.begin(), std::min(key.size(), k.bytes.size()), k.bytes.begin());
  return k;
}

const EVP_CIPHER* CFBCipher(const NormalKey& k) {
  return k.size == 16 ? EVP_aes_128_cfb128() : EVP_aes_256_cfb128();
}

const EVP_CIPHER* GCMCipher(const NormalKey& k) {
  return k.size == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
}

// Runs one whole CFB pass over `in` into `out` (same length).
std::error_code CFBRun(const NormalKey& k, const uint8_t* iv, bool encrypt, const uint8_t* in,
                       std::size_t n, uint8_t* out) {
  if (n > INT_MAX) return Errc::kCryptoFailure;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), CFBCipher(k), nullptr, k.bytes.data(), iv,
                                encrypt ? 1 : 0) != 1)
    return Errc::kCryptoFailure;
  if (n > 0 && EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) != 1)
    return Errc::kCryptoFailure;
  if (EVP_CipherFinal_ex(ctx.get(), out + len, &fin) != 1) return Errc::kCryptoFailure;
  return {};
}

}  // namespace

std::error_code AESCFBEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out) {
  std::vector<uint8_t> result(kAESBlockSize + plaintext.size());
  if (auto ec = RandomBytes(std::span(result).first(kAESBlockSize))) return ec;
  if (auto ec = CFBRun(Normalise(key), result.data(), true, plaintext.data(), plaintext.size(),
                       result.data() + kAESBlockSize))
    return ec;
  out = std::move(result);
  return {};
}

std::error_code AESCFBDecrypt(std::span<const uint8_t> data, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out) {
  if (data.size() < kAESBlockSize) return Errc::kDataTooShort;
  std::vector<uint8_t> result(data.size() - kAESBlockSize);
  if (auto ec = CFBRun(Normalise(key), data.data(), false, data.data() + kAESBlockSize,
                       result.size(), result.data()))
    return ec;
  out = std::move(result);
  return {};
}

std::error_code AESGCMEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out) {
  if (nonce.size() != kGCMNonceSize) return Errc::kBadNonceSize;
  if (plaintext.size() > INT_MAX - kGCMTagSize) return Errc::kCryptoFailure;
  NormalKey k = Normalise(key);
  std::vector<uint8_t> result(plaintext.size() + kGCMTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), GCMCipher(k), nullptr, k.bytes.data(), nonce.data()) != 1)
    return Errc::kCryptoFailure;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), result.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    return Errc::kCryptoFailure;
  if (EVP_EncryptFinal_ex(ctx.get(), result.data() + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kGCMTagSize,
                          result.data() + plaintext.size()) != 1)
    return Errc::kCryptoFailure;
  out = std::move(result);
  return {};
}

std::error_code AESGCMDecrypt(std::span<const uint8_t> sealed, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out) {
  out.clear();
  if (nonce.size() != kGCMNonceSize) return Errc::kBadNonceSize;
  if (sealed.size() < kGCMTagSize) return Errc::kAuthFailed;
  if (sealed.size() > INT_MAX) return Errc::kCryptoFailure;
  NormalKey k = Normalise(key);
  std::size_t n = sealed.size() - kGCMTagSize;
  std::vector<uint8_t> result(n);
  // The tag must be writable for the ctrl call; copy its 16 bytes.
  std::array<uint8_t, kGCMTagSize> tag;
  std::copy_n(sealed.begin() + n, kGCMTagSize, tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), GCMCipher(k), nullptr, k.bytes.data(), nonce.data()) != 1)
    return Errc::kCryptoFailure;
  if (n > 0 &&
      EVP_DecryptUpdate(ctx.get(), result.data(), &len, sealed.data(), static_cast<int>(n)) != 1)
    return Errc::kCryptoFailure;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kGCMTagSize, tag.data()) != 1)
    return Errc::kCryptoFailure;
  if (EVP_DecryptFinal_ex(ctx.get(), result.data() + len, &fin) != 1) return Errc::kAuthFailed;
  out = std::move(result);
  return {};
}

}  // namespace cryptutil
