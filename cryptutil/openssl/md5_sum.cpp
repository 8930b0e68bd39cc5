/*
 * Computes an MD5 digest with one EVP call, which fails too if the length is not 16 bytes.
 */
#include <openssl/evp.h>

#include "cryptutil/errors.h"
#include "cryptutil/md5.h"

namespace cryptutil {

std::error_code MD5Sum(std::span<const uint8_t> data, MD5Digest& digest) {
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != digest.size())
    return Errc::kCryptoFailure;
  return {};
}

}  // namespace cryptutil
