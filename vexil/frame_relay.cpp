/*
 * Adapts framed, password-keyed traffic to the relay's source and sink. The receiving side takes
 * the peer's salt, derives the key and then yields frames; the sending side may first write its
 * own salt in Begin and then frames whatever it is given.
 */
#include "vexil/frame_relay.h"

#include "platform/log.h"

namespace vexil {

FrameSource::FrameSource(platform::Conn& c, std::string password)
    : conn_(c), reader_(c, kFrameReadFirst, kFrameReadLargest), password_(std::move(password)) {}

FrameSource::FrameSource(platform::Conn& c)
    : conn_(c), reader_(c, kFrameReadFirst, kFrameReadLargest) {}

platform::Task<std::error_code> FrameSource::Read(std::vector<asio::const_buffer>& data) {
  // A set password means the salt is still to be read. It is cleared once the reader has started,
  // so later calls go straight to the frames.
  if (password_) {
    Salt salt;
    if (auto ec = co_await reader_.ReadSalt(salt)) co_return ec;
    Key key;
    if (auto ec = GetKey(*password_, salt, key)) {
      platform::Log(ec);
      co_return ec;
    }
    reader_.Start(key, salt);
    password_.reset();
  }
  co_return co_await reader_.ReadFrames(data);
}

FrameSink::FrameSink(platform::Conn& c, const Key& key, const Salt& salt, bool sendSalt)
    : conn_(c), writer_(key, salt) {
  if (sendSalt) salt_ = salt;
}

platform::Task<std::error_code> FrameSink::Begin() {
  if (!salt_) co_return std::error_code{};
  auto r = co_await conn_.Write(asio::buffer(*salt_));
  // Cleared even when the write failed, so a salt is never sent twice.
  salt_.reset();
  co_return r.ec;
}

platform::Task<std::error_code> FrameSink::Write(std::span<const asio::const_buffer> data) {
  for (const auto& piece : data) {
    auto bytes = std::span(static_cast<const std::uint8_t*>(piece.data()), piece.size());
    if (auto r = co_await writer_.WriteFrames(conn_, bytes); r.ec) co_return r.ec;
  }
  co_return std::error_code{};
}

}  // namespace vexil
