/*
 * Turns the MD5 digest of a text into hexadecimal, touching the caller's string only on success.
 */
#include "cryptutil/md5.h"

namespace cryptutil {

// MD5Sum is the crypto library's: cryptutil/openssl/md5_sum.cpp, cryptutil/mbedtls/md5_sum.cpp.

std::error_code MD5(std::string_view text, std::string& hex) {
  MD5Digest digest;
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (auto ec = MD5Sum(bytes, digest)) return ec;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first: a byte 0xa7 at index 2 puts 'a' at position 4 and '7' at 5.
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  hex = std::move(out);
  return {};
}

}  // namespace cryptutil
