#pragma once
// The native TCP stream on a connection: each direction is a salt in clear, then frames sealed
// with that direction's key. A writer keeps one cipher context and the running nonce of its
// direction; a reader the same for the other.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/buffered_reader.h"
#include "vexil/native/encrypt.h"

namespace vexil {

// Relays move at most this many data bytes per frame.
inline constexpr std::size_t kMaxFrameData = 2048;

class FrameWriter {
 public:
  FrameWriter(const Key& key, const Salt& salt);

  // One frame holding `data` (with the time field in front when `needTime`), one write.
  // `prefix` (the direction's salt, before frame 1) goes out in the same write.
  platform::Task<platform::IoResult> WriteTo(platform::Conn& c, std::span<const std::uint8_t> data,
                                             bool needTime,
                                             std::span<const std::uint8_t> prefix = {});
  // `data` cut into frames of at most kMaxFrameData bytes, all sent in one write after
  // `prefix`. The bytes on the wire are those of one WriteTo per piece.
  platform::Task<platform::IoResult> WriteFrames(platform::Conn& c,
                                                 std::span<const std::uint8_t> data,
                                                 std::span<const std::uint8_t> prefix = {});

  const Nonce& nonce() const { return nonce_; }

 private:
  FrameSealer sealer_;
  Nonce nonce_;
};

class FrameReader {
 public:
  explicit FrameReader(platform::Conn& c) : in_(c) {}

  // The peer's salt: the first 12 bytes of the direction.
  platform::Task<std::error_code> ReadSalt(Salt& salt);
  // Keys the reader once the salt is known.
  void Start(const Key& key, const Salt& salt);

  // Opens the next frame in place. With `hasTime` the time field is checked and stripped; an
  // old time stamp fails with "Expired request" at once: the caller makes the random wait.
  platform::Task<std::error_code> ReadFrom(std::span<std::uint8_t>& data, bool hasTime);
  // Opens the next frame and every further frame already received, for one gathered write.
  platform::Task<std::error_code> ReadFrames(std::vector<asio::const_buffer>& data);

  platform::BufferedReader& buffered() { return in_; }

 private:
  platform::Task<std::error_code> OpenNext(std::span<std::uint8_t>& payload);
  // A frame that does not open names the peer that sent it.
  std::error_code FromPeer(std::error_code ec);
  bool NextFrameBuffered();

  platform::BufferedReader in_;
  std::optional<FrameOpener> opener_;
  Nonce nonce_{};
  std::optional<std::size_t> pending_;  // length of a frame whose header is open
};

}  // namespace vexil
