#pragma once
// A native stream direction as a relay side: frames opened in place on the way in, data sealed
// into frames of at most 2048 bytes on the way out.
#include <optional>
#include <string>

#include "platform/relay.h"
#include "vexil/native/frame_io.h"

namespace vexil {

// The frames a peer sends. Keyed either at once (the caller read the salt and frame 1) or on
// the first read, from the salt that starts the direction. Between frames it waits holding no
// buffer.
class FrameSource final : public platform::RelaySource {
 public:
  // Reads the salt itself and derives the key from `password` on the first read.
  FrameSource(platform::Conn& c, std::string password);
  // Already keyed.
  explicit FrameSource(platform::Conn& c);

  platform::Conn& conn() override { return conn_; }
  platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;
  FrameReader& reader() { return reader_; }

 private:
  platform::Conn& conn_;
  FrameReader reader_;
  std::optional<std::string> password_;  // set until the salt has been read
};

// Frames towards a peer. With a salt to send, it goes out in one write with the first frames.
class FrameSink final : public platform::RelaySink {
 public:
  FrameSink(platform::Conn& c, const Key& key, const Salt& salt, bool sendSalt);

  platform::Conn& conn() override { return conn_; }
  platform::Task<std::error_code> Write(std::span<const asio::const_buffer> data) override;
  FrameWriter& writer() { return writer_; }

 private:
  platform::Conn& conn_;
  FrameWriter writer_;
  std::optional<Salt> salt_;
};

}  // namespace vexil
