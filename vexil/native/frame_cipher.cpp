// Frame sealing and opening: per-thread GCM contexts, keyed for the direction at hand.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>

#include "cryptutil/cipher_ctx.h"
#include "cryptutil/errors.h"
#include "vexil/native/encrypt.h"

namespace vexil {
namespace {

// The algorithm, fetched from the provider once per process rather than at every keying.
const EVP_CIPHER* Gcm256() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

std::atomic<std::uint64_t> next_key_id{1};

// One sealing and one opening context per thread, with the id of the key they hold. Sealing
// and opening never suspend, so no other direction can use the context in between.
struct KeyedContext {
  cryptutil::CipherCtx ctx;
  std::uint64_t keyId = 0;
};

}  // namespace

FrameKey::FrameKey(const Key& key)
    : key_(key), id_(next_key_id.fetch_add(1, std::memory_order_relaxed)) {}

FrameKey::~FrameKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

EVP_CIPHER_CTX* FrameKey::Context(bool encrypt) const {
  thread_local KeyedContext contexts[2];
  KeyedContext& c = contexts[encrypt ? 1 : 0];
  if (!c.ctx) c.ctx.reset(EVP_CIPHER_CTX_new());
  if (!c.ctx) return nullptr;
  if (c.keyId != id_) {
    c.keyId = 0;
    if (EVP_CipherInit_ex(c.ctx.get(), Gcm256(), nullptr, key_.data(), nullptr,
                          encrypt ? 1 : 0) != 1)
      return nullptr;
    c.keyId = id_;
  }
  return c.ctx.get();
}

std::error_code FrameSealer::SealBlock(const Nonce& nonce, std::span<const uint8_t> in,
                                       uint8_t* out) {
  EVP_CIPHER_CTX* ctx = Context(true);
  int len = 0;
  int fin = 0;
  if (ctx == nullptr || in.size() > 0x7fff0000 ||
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
    return cryptutil::Errc::kCryptoFailure;
  if (!in.empty() &&
      EVP_EncryptUpdate(ctx, out, &len, in.data(), static_cast<int>(in.size())) != 1)
    return cryptutil::Errc::kCryptoFailure;
  OSSL_PARAM tag[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, out + in.size(), kTagSize),
      OSSL_PARAM_construct_end()};
  if (EVP_EncryptFinal_ex(ctx, out + len, &fin) != 1 || EVP_CIPHER_CTX_get_params(ctx, tag) != 1)
    return cryptutil::Errc::kCryptoFailure;
  return {};
}

std::error_code FrameSealer::Seal(Nonce& nonce, std::span<const uint8_t> payload,
                                  uint8_t* out) {
  // Wraps modulo 65536 on purpose: the header is 16 bits.
  auto value = static_cast<uint16_t>(payload.size() + kTagSize);
  const uint8_t header[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Nonce header_nonce = NextNonce(nonce);
  if (auto ec = SealBlock(header_nonce, header, out)) return ec;
  Nonce payload_nonce = NextNonce(header_nonce);
  if (auto ec = SealBlock(payload_nonce, payload, out + kSealedHeaderSize)) return ec;
  nonce = payload_nonce;
  return {};
}

std::error_code FrameOpener::OpenBlock(const Nonce& nonce, uint8_t* sealed,
                                       std::size_t sealed_len) {
  EVP_CIPHER_CTX* ctx = Context(false);
  if (ctx == nullptr || sealed_len > 0x7fff0000) return cryptutil::Errc::kCryptoFailure;
  if (sealed_len < kTagSize) return cryptutil::Errc::kAuthFailed;
  std::size_t n = sealed_len - kTagSize;
  int len = 0;
  int fin = 0;
  // The tag goes in with the nonce: one parameter call instead of a separate control call.
  OSSL_PARAM tag[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, sealed + n, kTagSize),
      OSSL_PARAM_construct_end()};
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), tag) != 1)
    return cryptutil::Errc::kCryptoFailure;
  if (n > 0 && EVP_DecryptUpdate(ctx, sealed, &len, sealed, static_cast<int>(n)) != 1)
    return cryptutil::Errc::kCryptoFailure;
  if (EVP_DecryptFinal_ex(ctx, sealed + len, &fin) != 1) return cryptutil::Errc::kAuthFailed;
  return {};
}

std::error_code FrameOpener::OpenHeader(Nonce& nonce, const uint8_t* sealed18,
                                        std::uint16_t& sealed_len) {
  uint8_t block[kSealedHeaderSize];
  std::copy_n(sealed18, kSealedHeaderSize, block);
  Nonce header_nonce = NextNonce(nonce);
  if (auto ec = OpenBlock(header_nonce, block, kSealedHeaderSize)) return ec;
  sealed_len = static_cast<uint16_t>((block[0] << 8) | block[1]);
  nonce = header_nonce;
  return {};
}

std::error_code FrameOpener::OpenPayload(Nonce& nonce, uint8_t* sealed, std::size_t sealed_len) {
  Nonce payload_nonce = NextNonce(nonce);
  if (auto ec = OpenBlock(payload_nonce, sealed, sealed_len)) return ec;
  nonce = payload_nonce;
  return {};
}

}  // namespace vexil
