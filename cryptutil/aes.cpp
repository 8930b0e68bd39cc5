/*
 * Encrypts and decrypts whole buffers with AES in CFB or GCM mode. Each call normalises the key,
 * sets up a fresh cipher context, works in a local vector and moves that into `out` only on
 * success. The CFB pair carries its IV at the front of the data, while the GCM pair leaves the
 * nonce to the caller and keeps the tag at the end. No state survives between calls.
 */
#include "cryptutil/aes.h"

#include <algorithm>
#include <array>

#include "cryptutil/cfb_context.h"
#include "cryptutil/errors.h"
#include "cryptutil/gcm_context.h"
#include "cryptutil/random.h"
#include "cryptutil/wipe.h"

namespace cryptutil {
namespace {

// Buffers here are sized with this module's constants and filled by the context using its own; a
// mismatch would write or read out of bounds.
static_assert(AESGCMContext::kNonceSize == kGCMNonceSize && AESGCMContext::kTagSize == kGCMTagSize);

// A key in its normalised form: 16 bytes stay AES-128, everything else becomes 32 bytes.
struct NormalKey {
  // Clears the key copy when the object goes, on error paths too.
  ~NormalKey() { Wipe(bytes.data(), bytes.size()); }
  std::span<const uint8_t> view() const { return std::span(bytes).first(size); }
  std::array<uint8_t, 32> bytes{};
  std::size_t size = 32;
};

// The size picks the cipher: a 24-byte key becomes 32 bytes with 8 zeros at the end, so it runs as
// AES-256 and not AES-192. A 40-byte key keeps its first 32 bytes.
NormalKey Normalise(std::span<const uint8_t> key) {
  NormalKey k;
  if (key.size() == 16) k.size = 16;
  std::copy_n(key.begin(), std::min(key.size(), k.bytes.size()), k.bytes.begin());
  return k;
}

// Runs one whole CFB pass over `in` into `out` (same length).
std::error_code CFBRun(std::span<const uint8_t> key, const uint8_t* iv, bool encrypt,
                       const uint8_t* in, std::size_t n, uint8_t* out) {
  AESCFBContext cfb;
  // The normalised key is a temporary, wiped as soon as this statement's call returns, so Start
  // must not keep the span.
  if (auto ec = cfb.Start(Normalise(key).view(), {iv, kAESBlockSize}, encrypt)) return ec;
  cfb.Apply(in, out, n);
  return {};
}

}  // namespace

std::error_code AESCFBEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out) {
  // The layout is IV, then ciphertext: 20 bytes of plaintext give 36. The IV is drawn anew for
  // each call, so equal plaintexts encrypt differently.
  std::vector<uint8_t> result(kAESBlockSize + plaintext.size());
  if (auto ec = RandomBytes(std::span(result).first(kAESBlockSize))) return ec;
  if (auto ec = CFBRun(key, result.data(), true, plaintext.data(), plaintext.size(),
                       result.data() + kAESBlockSize))
    return ec;
  out = std::move(result);
  return {};
}

std::error_code AESCFBDecrypt(std::span<const uint8_t> data, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out) {
  // Also keeps the subtraction below from wrapping. Exactly one block is valid and gives an empty
  // plaintext. CFB has no tag, so a wrong key yields wrong bytes and not an error.
  if (data.size() < kAESBlockSize) return Errc::kDataTooShort;
  std::vector<uint8_t> result(data.size() - kAESBlockSize);
  if (auto ec = CFBRun(key, data.data(), false, data.data() + kAESBlockSize, result.size(),
                       result.data()))
    return ec;
  out = std::move(result);
  return {};
}

std::error_code AESGCMEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out) {
  // Must precede the fixed-size first<>() below, which is undefined on a shorter span. The nonce
  // is not stored in the output, and GCM requires a new one for each message under the same key.
  if (nonce.size() != kGCMNonceSize) return Errc::kBadNonceSize;
  std::vector<uint8_t> result(plaintext.size() + kGCMTagSize);
  AESGCMContext gcm;
  if (auto ec = gcm.SetKey(Normalise(key).view(), true)) return ec;
  if (auto ec = gcm.Seal(nonce.first<kGCMNonceSize>(), plaintext, result.data())) return ec;
  out = std::move(result);
  return {};
}

std::error_code AESGCMDecrypt(std::span<const uint8_t> sealed, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out) {
  // A failed call leaves `out` empty, with no earlier plaintext in it. For the same reason
  // `sealed` must not be a view of `out`.
  out.clear();
  if (nonce.size() != kGCMNonceSize) return Errc::kBadNonceSize;
  if (sealed.size() < kGCMTagSize) return Errc::kAuthFailed;
  // Opened in place in a copy, then cut to the plaintext.
  std::vector<uint8_t> result(sealed.begin(), sealed.end());
  AESGCMContext gcm;
  if (auto ec = gcm.SetKey(Normalise(key).view(), false)) return ec;
  if (auto ec = gcm.Open(nonce.first<kGCMNonceSize>(), result.data(), result.size())) return ec;
  // The tag lies behind the plaintext, so cutting the end is enough; the size test above keeps
  // this from going below zero.
  result.resize(result.size() - kGCMTagSize);
  out = std::move(result);
  return {};
}

}  // namespace cryptutil
