#pragma once
// A connection read through a small buffer while a protocol reads its messages field by field
// (the SOCKS5 greeting and request): one system call brings what the peer sent at once. Bytes
// read past a message stay for the next read, so whatever the peer sent behind its request
// reaches the relay in order. Large reads (a relay's) take what is buffered first, then go to
// the connection directly; the buffer is given back once empty.
#include <memory>

#include "platform/conn.h"

namespace platform {

class ReadAheadConn final : public Conn {
 public:
  explicit ReadAheadConn(Conn& inner) : inner_(inner) {}

  asio::any_io_executor get_executor() override { return inner_.get_executor(); }
  Task<IoResult> ReadSome(asio::mutable_buffer buffer) override;
  Task<std::error_code> WaitReadable() override;
  Task<IoResult> Write(std::span<const asio::const_buffer> buffers) override {
    return inner_.Write(buffers);
  }
  using Conn::Write;
  std::error_code SetDeadline(Clock::time_point when) override { return inner_.SetDeadline(when); }
  std::error_code SetKeepAlive(int seconds) override { return inner_.SetKeepAlive(seconds); }
  tcp::endpoint LocalAddr() const override { return inner_.LocalAddr(); }
  tcp::endpoint RemoteAddr() const override { return inner_.RemoteAddr(); }
  ConnRecord* Record() override { return inner_.Record(); }
  void Close() override { inner_.Close(); }
  void CloseWrite() override { inner_.CloseWrite(); }

 private:
  // Enough for the largest SOCKS5 message (a user name/password exchange of 513 bytes).
  static constexpr std::size_t kAhead = 768;

  Conn& inner_;
  std::unique_ptr<std::uint8_t[]> ahead_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace platform
