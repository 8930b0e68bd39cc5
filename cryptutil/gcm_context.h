#pragma once
// AES-GCM with a 12-byte nonce, a 16-byte tag and no additional data, over one context of the
// crypto library that is keyed once and then seals or opens block after block, each with its
// own nonce, without allocating. Implemented once per crypto library (cryptutil/openssl/,
// cryptutil/mbedtls/).
#include <cstdint>
#include <utility>
#include <span>
#include <system_error>

namespace cryptutil {

class AESGCMContext {
 public:
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;
  using Nonce = std::span<const uint8_t, kNonceSize>;

  AESGCMContext();
  ~AESGCMContext();
  AESGCMContext(AESGCMContext&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), keyed_(std::exchange(other.keyed_, false)) {}
  AESGCMContext& operator=(AESGCMContext&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(keyed_, other.keyed_);
    return *this;
  }

  // Keys the context for sealing or for opening: a 16-byte key is AES-128, a 32-byte one
  // AES-256. Anything else, or a library failure, is Errc::kCryptoFailure and leaves the
  // context unkeyed.
  std::error_code SetKey(std::span<const uint8_t> key, bool seal);
  // out gets in.size() bytes of ciphertext, then the tag; out == in.data() is allowed.
  std::error_code Seal(Nonce nonce, std::span<const uint8_t> in, uint8_t* out);
  // Opens ciphertext + tag in place: the plaintext is the first sealed_len - 16 bytes. A
  // damaged block, a wrong key or nonce, or fewer than 16 bytes is Errc::kAuthFailed; the
  // buffer then holds no authenticated bytes.
  std::error_code Open(Nonce nonce, uint8_t* sealed, std::size_t sealed_len);

 private:
  // The library's context itself, one load away on every block (null when it could not be
  // made: every call then fails).
  void* handle_ = nullptr;
  bool keyed_ = false;
};

}  // namespace cryptutil
