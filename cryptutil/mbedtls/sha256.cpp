/*
 * Runs SHA-256 on an mbedTLS context built in place inside state_, so the object needs no separate
 * allocation for it. The constructor starts the first message, Update feeds it and Final closes
 * it.
 */
#include "cryptutil/sha256.h"

#include <mbedtls/sha256.h>

#include <new>

#include "cryptutil/wipe.h"

namespace cryptutil {
namespace {

static_assert(sizeof(mbedtls_sha256_context) <= 128 && alignof(mbedtls_sha256_context) <= 8);

mbedtls_sha256_context* Ctx(unsigned char* state) {
  return std::launder(reinterpret_cast<mbedtls_sha256_context*>(state));
}

}  // namespace

SHA256Hash::SHA256Hash() {
  auto* ctx = new (state_) mbedtls_sha256_context;
  mbedtls_sha256_init(ctx);
  mbedtls_sha256_starts_ret(ctx, /*is224=*/0);
}

SHA256Hash::~SHA256Hash() {
  mbedtls_sha256_free(Ctx(state_));
  Wipe(state_, sizeof state_);
}

bool SHA256Hash::Update(std::span<const uint8_t> data) {
  return mbedtls_sha256_update_ret(Ctx(state_), data.data(), data.size()) == 0;
}

bool SHA256Hash::Final(uint8_t* out) {
  bool ok = mbedtls_sha256_finish_ret(Ctx(state_), out) == 0;
  // Restarts even after a failed finish, so the object can take another message; either failure
  // gives false.
  return mbedtls_sha256_starts_ret(Ctx(state_), 0) == 0 && ok;
}

}  // namespace cryptutil
