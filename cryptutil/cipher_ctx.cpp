/*
 * Frees the context out of line, so the header needs only OpenSSL's types.
 */
#include "cryptutil/cipher_ctx.h"

#include <openssl/evp.h>

namespace cryptutil {

void CipherCtxFree::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

}  // namespace cryptutil
