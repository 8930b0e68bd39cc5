#pragma once
// SHA-256 on the library's block functions: no allocation and no lookup, so HMAC and HKDF can
// be built on it cheaply. Implemented once per crypto library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cryptutil {

class SHA256Hash {
 public:
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kSize>;

  SHA256Hash();   // started
  ~SHA256Hash();  // wipes the state
  SHA256Hash(const SHA256Hash&) = delete;
  SHA256Hash& operator=(const SHA256Hash&) = delete;

  // Both are false when the library fails (it does not for software SHA-256).
  bool Update(std::span<const uint8_t> data);
  // The digest of everything given; the hash starts again afterwards.
  bool Final(uint8_t* out);

 private:
  // The library's context lives here, without a heap block: each backend checks it fits.
  alignas(8) unsigned char state_[128];
};

}  // namespace cryptutil
