#pragma once
// One running AES-CFB128 stream: the crypto library's context for it, keyed and started once;
// every call continues where the last one stopped, so data may come in pieces of any size.
// Implemented once per crypto library (cryptutil/openssl/, cryptutil/mbedtls/).
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

namespace cryptutil {

class AESCFBContext {
 public:
  AESCFBContext();
  ~AESCFBContext();
  AESCFBContext(AESCFBContext&&) noexcept;
  AESCFBContext& operator=(AESCFBContext&&) noexcept;

  // A 16-byte key is AES-128, a 32-byte one AES-256; the IV is 16 bytes. Anything else, or a
  // library failure, is Errc::kCryptoFailure.
  std::error_code Start(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt);
  // Runs n bytes through the stream (in == out allowed). Only after a successful Start.
  void Apply(const uint8_t* in, uint8_t* out, std::size_t n);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace cryptutil
