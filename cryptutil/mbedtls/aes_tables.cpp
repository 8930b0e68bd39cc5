#include "cryptutil/mbedtls/aes_tables.h"

#include <mbedtls/aes.h>

namespace cryptutil {

void EnsureAESTables() {
  // A function-local static is initialised once, and other threads wait for it.
  static const bool ready = [] {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    const unsigned char key[16] = {};
    mbedtls_aes_setkey_enc(&aes, key, 128);
    mbedtls_aes_free(&aes);
    return true;
  }();
  (void)ready;
}

}  // namespace cryptutil
