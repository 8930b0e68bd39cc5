/*
 * Turns plaintext into sealed frames on a connection and back. FrameWriter seals with a running
 * nonce and sends salt and frames in one gathered write. FrameReader opens a header to learn the
 * payload length, then opens the payload in place and hands out views into its buffer. Reading has
 * a fixed order: ReadSalt, Start with the key for that salt, then ReadFrom or ReadFrames. Both
 * sides rely on the nonce moving in step with the frames, so none may be skipped or repeated.
 */
#include "vexil/native/frame_io.h"

#include <array>
#include <cstring>
#include <ctime>

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/runtime.h"
#include "vexil/errors.h"

namespace vexil {
namespace {
constexpr std::size_t kSealedHeader = 18;
constexpr std::size_t kTag = 16;
constexpr std::size_t kTimeLength = 10;
}  // namespace

FrameWriter::FrameWriter(const Key& key, const Salt& salt)
    : sealer_(key), nonce_(NonceFromSalt(salt)) {}

platform::Task<platform::IoResult> FrameWriter::WriteTo(platform::Conn& c,
                                                        std::span<const std::uint8_t> data,
                                                        bool needTime,
                                                        std::span<const std::uint8_t> prefix) {
  std::vector<std::uint8_t> timed;
  if (needTime) {
    std::string stamp = TimeField(std::time(nullptr));
    timed.reserve(stamp.size() + data.size());
    timed.assign(stamp.begin(), stamp.end());
    timed.insert(timed.end(), data.begin(), data.end());
    data = timed;
  }
  std::vector<std::uint8_t> sealed(data.size() + kFrameOverhead);
  // Even empty data makes a frame here, 34 bytes long, while WriteFrames makes none and sends only
  // the prefix.
  if (auto ec = sealer_.Seal(nonce_, data, sealed.data())) co_return platform::IoResult{ec, 0};
  std::array<asio::const_buffer, 2> wire{asio::buffer(prefix.data(), prefix.size()),
                                         asio::buffer(sealed)};
  co_return co_await c.Write(std::span<const asio::const_buffer>(wire));
}

platform::Task<platform::IoResult> FrameWriter::WriteFrames(platform::Conn& c,
                                                            std::span<const std::uint8_t> data,
                                                            std::span<const std::uint8_t> prefix) {
  // Rounds up: 5000 bytes give (5000 + 2047) / 2048 = 3 frames, of 2048, 2048 and 904 bytes, and
  // need 5000 + 3 * 34 = 5102 bytes.
  std::size_t frames = (data.size() + kMaxFrameData - 1) / kMaxFrameData;
  std::size_t need = data.size() + frames * kFrameOverhead;
  // Sealed into a borrowed buffer, given back once written: an idle connection keeps none.
  platform::PooledBuffer pooled;
  std::vector<std::uint8_t> large;
  std::uint8_t* sealed = nullptr;
  if (need <= platform::PooledBuffer::size()) {
    pooled = platform::PooledBuffer::Borrow();
    sealed = pooled.data();
  } else {
    large.resize(need);
    sealed = large.data();
  }
  std::size_t out = 0;
  while (!data.empty()) {
    std::size_t piece = std::min(data.size(), kMaxFrameData);
    // A failure here sends nothing, yet nonce_ has moved past the pieces already sealed, so the
    // direction cannot go on afterwards.
    if (auto ec = sealer_.Seal(nonce_, data.first(piece), sealed + out)) {
      co_return platform::IoResult{ec, 0};
    }
    out += piece + kFrameOverhead;
    data = data.subspan(piece);
  }
  std::array<asio::const_buffer, 2> wire{asio::buffer(prefix.data(), prefix.size()),
                                         asio::buffer(sealed, out)};
  co_return co_await c.Write(std::span<const asio::const_buffer>(wire));
}

platform::Task<std::error_code> FrameReader::ReadSalt(Salt& salt) {
  if (auto ec = co_await in_.Fill(salt.size())) co_return ec;
  std::memcpy(salt.data(), in_.data(), salt.size());
  in_.Consume(salt.size());
  co_return std::error_code{};
}

// OpenNext and NextFrameBuffered use opener_ unchecked, so this must run before the first frame is
// read. The first header is opened with the nonce after the salt, not with the salt itself.
void FrameReader::Start(const Key& key, const Salt& salt) {
  opener_.emplace(key);
  nonce_ = NonceFromSalt(salt);
}

std::error_code FrameReader::FromPeer(std::error_code ec) {
  return platform::WithContext(ec, "frame from " + platform::EndpointText(in_.conn().RemoteAddr()));
}

platform::Task<std::error_code> FrameReader::OpenNext(std::span<std::uint8_t>& payload) {
  // Once a header is consumed the nonce has advanced, so a call that follows a failed or partial
  // read must resume at the payload. pending_ records that; without it, payload bytes would be
  // taken for a header.
  if (!pending_) {
    if (auto ec = co_await in_.Fill(kSealedHeader)) co_return ec;
    std::uint16_t sealed_len = 0;
    if (auto ec = opener_->OpenHeader(nonce_, in_.data(), sealed_len)) co_return FromPeer(ec);
    in_.Consume(kSealedHeader);
    pending_ = sealed_len;
  }
  std::size_t sealed_len = *pending_;
  if (auto ec = co_await in_.Fill(sealed_len)) co_return ec;
  // Taken after Fill, since waiting for bytes may move the buffer's contents.
  std::uint8_t* sealed = in_.data();
  if (auto ec = opener_->OpenPayload(nonce_, sealed, sealed_len)) co_return FromPeer(ec);
  in_.Consume(sealed_len);
  pending_.reset();
  // A header value of 116 means 100 payload bytes and the tag. Values under 16 have failed in
  // OpenPayload, so the subtraction does not wrap. The bytes are consumed but stay readable until
  // the buffer is compacted or released.
  payload = std::span<std::uint8_t>(sealed, sealed_len - kTag);
  co_return std::error_code{};
}

platform::Task<std::error_code> FrameReader::ReadFrom(std::span<std::uint8_t>& data, bool hasTime) {
  std::span<std::uint8_t> payload;
  if (auto ec = co_await OpenNext(payload)) co_return ec;
  if (hasTime) {
    std::error_code ec;
    switch (CheckTimeField(payload, std::time(nullptr), ec)) {
      case TimeCheck::kOk:
        break;
      case TimeCheck::kBad:
        co_return ec;
      case TimeCheck::kExpired:
        co_return Errc::kExpiredRequest;  // the caller waits, holding nothing it does not need
    }
    payload = payload.subspan(kTimeLength);
  }
  data = payload;
  co_return std::error_code{};
}

bool FrameReader::NextFrameBuffered() {
  if (!pending_) {
    if (in_.size() < kSealedHeader) return false;
    // A header that does not open is left for the next read to report, after the frames
    // before it were delivered.
    Nonce probe = nonce_;
    std::uint16_t sealed_len = 0;
    if (opener_->OpenHeader(probe, in_.data(), sealed_len)) return false;
    nonce_ = probe;
    in_.Consume(kSealedHeader);
    pending_ = sealed_len;
  }
  // False with pending_ set means the header is open but its payload is incomplete; the next
  // OpenNext picks up from there.
  return in_.size() >= *pending_;
}

platform::Task<std::error_code> FrameReader::ReadFrames(std::vector<asio::const_buffer>& data) {
  data.clear();
  std::span<std::uint8_t> payload;
  if (auto ec = co_await OpenNext(payload)) co_return ec;
  // An empty payload still adds an entry, so success yields 1 to 16 buffers.
  data.emplace_back(payload.data(), payload.size());
  // Frames already in the buffer open without waiting. Opening in place keeps earlier
  // payloads where they are, as long as the buffer is not compacted, which Fill only does
  // when it must wait, and it never waits here.
  while (data.size() < 16 && NextFrameBuffered()) {
    if (auto ec = co_await OpenNext(payload)) co_return ec;
    data.emplace_back(payload.data(), payload.size());
  }
  co_return std::error_code{};
}

}  // namespace vexil
