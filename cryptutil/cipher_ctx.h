#pragma once
// An OpenSSL cipher context that frees itself, for everything here that keeps one.
#include <openssl/types.h>

#include <memory>

namespace cryptutil {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const;
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

}  // namespace cryptutil
