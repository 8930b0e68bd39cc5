#include "cryptutil/sha256.h"

// The SHA-256 block functions are deprecated in OpenSSL 3 in favour of the provider layer, but
// they are the same code underneath, without an allocation or a provider lookup per keying.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <new>

#include "cryptutil/wipe.h"

namespace cryptutil {
namespace {

static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 8);
static_assert(SHA256_DIGEST_LENGTH == SHA256Hash::kSize && SHA256_CBLOCK == SHA256Hash::kBlockSize);

SHA256_CTX* Ctx(unsigned char* state) { return std::launder(reinterpret_cast<SHA256_CTX*>(state)); }

}  // namespace

SHA256Hash::SHA256Hash() { SHA256_Init(new (state_) SHA256_CTX); }

SHA256Hash::~SHA256Hash() { Wipe(state_, sizeof state_); }

bool SHA256Hash::Update(std::span<const uint8_t> data) {
  return SHA256_Update(Ctx(state_), data.data(), data.size()) == 1;
}

bool SHA256Hash::Final(uint8_t* out) {
  bool ok = SHA256_Final(out, Ctx(state_)) == 1;
  return SHA256_Init(Ctx(state_)) == 1 && ok;
}

}  // namespace cryptutil
