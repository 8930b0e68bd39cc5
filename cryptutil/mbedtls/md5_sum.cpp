/*
 * Computes an MD5 digest with one mbedTLS call, turning any nonzero return into kCryptoFailure.
 */
#include <mbedtls/md5.h>

#include "cryptutil/errors.h"
#include "cryptutil/md5.h"

namespace cryptutil {

std::error_code MD5Sum(std::span<const uint8_t> data, MD5Digest& digest) {
  if (mbedtls_md5_ret(data.data(), data.size(), digest.data()) != 0) return Errc::kCryptoFailure;
  return {};
}

}  // namespace cryptutil
