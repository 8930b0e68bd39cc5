#include "cryptutil/md5.h"

#include <openssl/evp.h>

#include "cryptutil/errors.h"

namespace cryptutil {

std::error_code MD5Sum(std::span<const uint8_t> data, MD5Digest& digest) {
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != digest.size())
    return Errc::kCryptoFailure;
  return {};
}

std::error_code MD5(std::string_view text, std::string& hex) {
  MD5Digest digest;
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (auto ec = MD5Sum(bytes, digest)) return ec;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  hex = std::move(out);
  return {};
}

}  // namespace cryptutil
