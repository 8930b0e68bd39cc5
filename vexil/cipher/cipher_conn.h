#pragma once
// A connection wrapped in AES-256-CFB128: what is written leaves encrypted, what is read arrives
// decrypted. Both directions start from the same key and IV and run on their own, each with one
// cipher context kept for the connection's life, so data may be read and written in pieces of
// any size. Reads decrypt in place; a write is encrypted into a buffer borrowed for it alone,
// so an idle connection holds no buffer. There is no framing and no integrity check: the stream
// and Shadowsocks variants carry their TCP traffic through it, and the relay copies to and from
// it as from any connection.
#include <cstdint>
#include <memory>
#include <span>

#include "cryptutil/cfb_context.h"
#include "platform/conn.h"
#include "vexil/key.h"

namespace vexil {

inline constexpr std::size_t kCipherIVSize = 16;

// One running AES-256-CFB128 stream. The key is brought to 32 bytes (zero bytes added, or cut);
// a 16-byte key too, unlike the one-shot helpers of cryptutil.
class CFBStream {
 public:
  // "Invalid IV length" unless iv is 16 bytes.
  static std::error_code Make(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                              bool encrypt, std::unique_ptr<CFBStream>& out);
  // Runs n bytes through the stream; in == out is allowed.
  void Apply(const std::uint8_t* in, std::uint8_t* out, std::size_t n) { cfb_.Apply(in, out, n); }

 private:
  cryptutil::AESCFBContext cfb_;
};

class CipherConn final : public platform::Conn {
 public:
  // Wraps `c`, which must outlive the wrapper; Close closes it. "Invalid IV length" unless iv is
  // 16 bytes; nothing is read or written.
  static std::error_code NewCipherConn(platform::Conn& c, std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> iv,
                                       std::unique_ptr<CipherConn>& out);

  asio::any_io_executor get_executor() override { return c_.get_executor(); }
  // One read of the wrapped connection, decrypted in place (also the bytes that came with an
  // error).
  platform::Task<platform::IoResult> ReadSome(asio::mutable_buffer buffer) override;
  // Deciphering happens as bytes are read: readiness is the connection's.
  platform::Task<std::error_code> WaitReadable() override { return c_.WaitReadable(); }
  // Encrypts all the buffers and writes them in one write.
  platform::Task<platform::IoResult> Write(std::span<const asio::const_buffer> buffers) override;
  using Conn::Write;
  // `clear` as it is, then `data` encrypted, in one write: the IV that starts a stream and the
  // first bytes of that stream.
  platform::Task<platform::IoResult> WriteAfter(std::span<const std::uint8_t> clear,
                                                std::span<const std::uint8_t> data);

  std::error_code SetDeadline(platform::Clock::time_point when) override {
    return c_.SetDeadline(when);
  }
  std::error_code SetKeepAlive(int seconds) override { return c_.SetKeepAlive(seconds); }
  platform::tcp::endpoint LocalAddr() const override { return c_.LocalAddr(); }
  platform::tcp::endpoint RemoteAddr() const override { return c_.RemoteAddr(); }
  platform::ConnRecord* Record() override { return c_.Record(); }
  void Close() override { c_.Close(); }
  void CloseWrite() override { c_.CloseWrite(); }

 private:
  CipherConn(platform::Conn& c, std::unique_ptr<CFBStream> reader,
             std::unique_ptr<CFBStream> writer)
      : c_(c), reader_(std::move(reader)), writer_(std::move(writer)) {}
  // `clear` as it is, then the buffers encrypted, in one write.
  platform::Task<platform::IoResult> SealAndWrite(std::span<const std::uint8_t> clear,
                                                  std::span<const asio::const_buffer> buffers);

  platform::Conn& c_;
  std::unique_ptr<CFBStream> reader_;
  std::unique_ptr<CFBStream> writer_;
};

}  // namespace vexil
