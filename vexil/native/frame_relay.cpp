/*
 * Adapts the frame reader and writer to the two sides of a relay. Read gives out views into the
 * reader's buffer, so the relay has to finish writing them before it reads again, when that buffer
 * may be released or refilled.
 */
#include "vexil/native/frame_relay.h"

#include "platform/log.h"

namespace vexil {

FrameSource::FrameSource(platform::Conn& c, std::string password)
    : conn_(c), reader_(c), password_(std::move(password)) {}

FrameSource::FrameSource(platform::Conn& c) : conn_(c), reader_(c) {}

platform::Task<std::error_code> FrameSource::Read(std::vector<asio::const_buffer>& data) {
  if (password_) {
    Salt salt;
    if (auto ec = co_await reader_.ReadSalt(salt)) co_return ec;
    Key key;
    if (auto ec = GetKey(*password_, salt, key)) {
      platform::Log(ec);
      co_return ec;
    }
    reader_.Start(key, salt);
    // Cleared only after Start, which marks the source as keyed for later reads.
    password_.reset();
  }
  auto& buffered = reader_.buffered();
  if (buffered.size() == 0) {
    // The frames handed out last time have been written: wait for more holding nothing.
    buffered.Release();
    if (auto ec = co_await conn_.WaitReadable()) co_return ec;
  }
  co_return co_await reader_.ReadFrames(data);
}

FrameSink::FrameSink(platform::Conn& c, const Key& key, const Salt& salt, bool sendSalt)
    : conn_(c), writer_(key, salt) {
  if (sendSalt) salt_ = salt;
}

platform::Task<std::error_code> FrameSink::Write(std::span<const asio::const_buffer> data) {
  for (const auto& piece : data) {
    auto bytes = std::span(static_cast<const std::uint8_t*>(piece.data()), piece.size());
    std::span<const std::uint8_t> prefix;
    if (salt_) prefix = *salt_;
    auto r = co_await writer_.WriteFrames(conn_, bytes, prefix);
    // `prefix` points into salt_, so the salt is dropped only after the write; later pieces and
    // calls go out without it.
    salt_.reset();
    if (r.ec) co_return r.ec;
  }
  co_return std::error_code{};
}

}  // namespace vexil
