// Frame sealing and opening: per-thread GCM contexts, keyed for the direction at hand.
#include <algorithm>
#include <atomic>

#include "cryptutil/errors.h"
#include "cryptutil/gcm_context.h"
#include "cryptutil/wipe.h"
#include "vexil/native/encrypt.h"

namespace vexil {
namespace {

static_assert(cryptutil::AESGCMContext::kTagSize == kTagSize);

std::atomic<std::uint64_t> next_key_id{1};

// One sealing and one opening context per thread, with the id of the key they hold. Sealing
// and opening never suspend, so no other direction can use the context in between.
struct KeyedContext {
  cryptutil::AESGCMContext ctx;
  std::uint64_t keyId = 0;
};

}  // namespace

FrameKey::FrameKey(const Key& key)
    : key_(key), id_(next_key_id.fetch_add(1, std::memory_order_relaxed)) {}

FrameKey::~FrameKey() { cryptutil::Wipe(key_.data(), key_.size()); }

cryptutil::AESGCMContext* FrameKey::Context(bool seal) const {
  thread_local KeyedContext contexts[2];
  KeyedContext& c = contexts[seal ? 1 : 0];
  if (c.keyId != id_) {
    c.keyId = 0;
    if (c.ctx.SetKey(key_, seal)) return nullptr;
    c.keyId = id_;
  }
  return &c.ctx;
}

std::error_code FrameSealer::SealBlock(const Nonce& nonce, std::span<const uint8_t> in,
                                       uint8_t* out) {
  cryptutil::AESGCMContext* ctx = Context(true);
  if (ctx == nullptr) return cryptutil::Errc::kCryptoFailure;
  return ctx->Seal(nonce, in, out);
}

std::error_code FrameSealer::Seal(Nonce& nonce, std::span<const uint8_t> payload,
                                  uint8_t* out) {
  // Wraps modulo 65536 on purpose: the header is 16 bits.
  auto value = static_cast<uint16_t>(payload.size() + kTagSize);
  const uint8_t header[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Nonce header_nonce = NextNonce(nonce);
  if (auto ec = SealBlock(header_nonce, header, out)) return ec;
  Nonce payload_nonce = NextNonce(header_nonce);
  if (auto ec = SealBlock(payload_nonce, payload, out + kSealedHeaderSize)) return ec;
  nonce = payload_nonce;
  return {};
}

std::error_code FrameOpener::OpenBlock(const Nonce& nonce, uint8_t* sealed,
                                       std::size_t sealed_len) {
  cryptutil::AESGCMContext* ctx = Context(false);
  if (ctx == nullptr) return cryptutil::Errc::kCryptoFailure;
  return ctx->Open(nonce, sealed, sealed_len);
}

std::error_code FrameOpener::OpenHeader(Nonce& nonce, const uint8_t* sealed18,
                                        std::uint16_t& sealed_len) {
  uint8_t block[kSealedHeaderSize];
  std::copy_n(sealed18, kSealedHeaderSize, block);
  Nonce header_nonce = NextNonce(nonce);
  if (auto ec = OpenBlock(header_nonce, block, kSealedHeaderSize)) return ec;
  sealed_len = static_cast<uint16_t>((block[0] << 8) | block[1]);
  nonce = header_nonce;
  return {};
}

std::error_code FrameOpener::OpenPayload(Nonce& nonce, uint8_t* sealed, std::size_t sealed_len) {
  Nonce payload_nonce = NextNonce(nonce);
  if (auto ec = OpenBlock(payload_nonce, sealed, sealed_len)) return ec;
  nonce = payload_nonce;
  return {};
}

}  // namespace vexil
