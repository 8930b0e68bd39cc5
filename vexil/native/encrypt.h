#pragma once
// The native wire format without I/O: keys, the nonce sequence, frame sealing and opening, the
// time field, and whole UDP packets.
//
// A TCP direction is its 12-byte salt in clear followed by frames. A frame is the 2-byte
// big-endian value (payload length + 16) sealed on its own (18 bytes), then the sealed payload.
// Every sealed block uses the next nonce of its direction, so a frame consumes two nonces.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vexil/key.h"

namespace cryptutil {
class AESGCMContext;
}

namespace plugin {
class TokenChecker;
}

namespace vexil {

using Salt = std::array<uint8_t, 12>;
using Nonce = std::array<uint8_t, 12>;

inline constexpr std::size_t kSaltSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealedHeaderSize = 2 + kTagSize;
inline constexpr std::size_t kFrameOverhead = kSealedHeaderSize + kTagSize;
// The header holds payload length + 16 in 16 bits.
inline constexpr std::size_t kMaxFramePayload = 65535 - kTagSize;
inline constexpr std::size_t kTimeFieldSize = 10;
inline constexpr int64_t kMaxTimeAge = 90;  // seconds
// salt + sealed time field + address type + tag: the smallest packet worth opening.
inline constexpr std::size_t kMinPacketSize = 29;

// Bytes 0 and 1 hold (n[0] + 256 * n[1] + 1) mod 65536, little-endian; bytes 2..11 are zero.
Nonce NextNonce(const Nonce& n);
// A direction's nonce sequence starts from its salt.
inline Nonce NonceFromSalt(const Salt& s) { return s; }

// HKDF-SHA256 of the password with a fresh random salt and the info "vexil".
std::error_code PrepareKey(std::string_view password, Key& key, Salt& salt);
// The key for a salt received from the peer.
std::error_code GetKey(std::string_view password, const Salt& salt, Key& key);

// The key of one direction. Idle connections hold no cipher context: each thread keeps one
// GCM context per direction kind and keys it for the connection whose frame it handles, so a
// direction costs its 32-byte key instead of about a kilobyte of context.
class FrameKey {
 public:
  explicit FrameKey(const Key& key);
  ~FrameKey();
  FrameKey(FrameKey&&) = default;  // the moved-from one is not used again
  FrameKey& operator=(FrameKey&&) = default;

 protected:
  // This thread's context for sealing or opening, keyed with this key; null when the library
  // fails.
  cryptutil::AESGCMContext* Context(bool seal) const;

 private:
  Key key_;
  std::uint64_t id_;  // never reused, unlike an address: a context keyed for it is this key's
};

class FrameSealer : private FrameKey {
 public:
  explicit FrameSealer(const Key& key) : FrameKey(key) {}

  // Seals one frame into out (room for payload.size() + kFrameOverhead): the sealed header in
  // out[0..18), the sealed payload after it. The header uses next(nonce), the payload
  // next(next(nonce)), and nonce ends on the latter. The payload may already sit at out + 18
  // (sealing in place). Callers keep payload.size() <= kMaxFramePayload: the header value is
  // taken modulo 65536, so a larger payload gives a frame that no reader can follow.
  std::error_code Seal(Nonce& nonce, std::span<const uint8_t> payload, uint8_t* out);

  // Seals one block with the given nonce: out gets in.size() + 16 bytes (in place allowed).
  std::error_code SealBlock(const Nonce& nonce, std::span<const uint8_t> in, uint8_t* out);

};

// The receiving side of one direction.
class FrameOpener : private FrameKey {
 public:
  explicit FrameOpener(const Key& key) : FrameKey(key) {}

  // Opens an 18-byte sealed header with next(nonce); sealed_len = the header value L, the
  // number of sealed payload bytes that follow. nonce advances only on success.
  std::error_code OpenHeader(Nonce& nonce, const uint8_t* sealed18, std::uint16_t& sealed_len);
  // Opens L sealed bytes in place with next(nonce): the plaintext is the first L - 16 bytes.
  // L < 16 fails like a damaged block. On failure the buffer holds unauthenticated bytes.
  std::error_code OpenPayload(Nonce& nonce, uint8_t* sealed, std::size_t sealed_len);

  // Opens one sealed block in place with the given nonce.
  std::error_code OpenBlock(const Nonce& nonce, uint8_t* sealed, std::size_t sealed_len);

};

// The time field: Unix seconds in decimal, no sign for the present era, no leading zeros.
std::string TimeField(int64_t unix_seconds);
// The current Unix time in whole seconds.
int64_t UnixNow();

enum class TimeCheck { kOk, kExpired, kBad };
// Reads the first 10 bytes of a time-stamped payload as a signed decimal integer T.
// kBad: payload shorter than 10 bytes or not a number (ec says which).
// kExpired: now - T > 90 (a time stamp in the future passes); ec is "Expired request", which
// the caller reports only after waiting ExpiredWait().
// kOk: ec is cleared.
TimeCheck CheckTimeField(std::span<const uint8_t> payload, int64_t now, std::error_code& ec);

// The wait before reporting "Expired request": Random(1, 600) seconds, 1 to 599.
std::chrono::seconds ExpiredWait();
// Replaces ExpiredWait for tests; an empty function restores the default.
void SetExpiredWaitForTesting(std::function<std::chrono::seconds()> wait);

// One UDP packet: salt, then time field + data sealed with the key of that salt and the salt as
// nonce. `data` is the token part, address block and payload; packet gets data.size() + 38 bytes.
std::error_code Encrypt(std::string_view password, std::span<const uint8_t> data,
                        std::vector<uint8_t>& packet);

// Fields of an opened UDP packet; the spans point into the packet buffer.
struct DecryptedPacket {
  uint8_t atyp = 0;
  std::span<const uint8_t> addr;  // 4 or 16 bytes; for a domain the length byte and the name
  std::span<const uint8_t> port;  // 2 bytes, big-endian
  std::span<const uint8_t> data;
  bool expired = false;
};

// Opens a UDP packet in place. Packets under 29 bytes give "Data length error" without an
// opening attempt. With expired set (and no error) nothing else is filled: the caller waits
// ExpiredWait() and then reports "Expired request". With a checker the token part is stripped
// and checked; its refusal is returned. An unknown address type is returned with empty fields
// and no error. Content too short for its fields gives "Content too short for its fields".
std::error_code Decrypt(std::string_view password, std::span<uint8_t> packet,
                        const plugin::TokenChecker* checker, DecryptedPacket& out);

}  // namespace vexil
