#pragma once
// The relay sides of a cipher stream. Plain copies through a CipherConn are the platform's
// ConnSource and ConnSink; these add the 16-byte head that a Shadowsocks server puts in front of
// its reply stream (one CFB block, which its peer takes as the IV of the rest), and the
// client's dropping of it.
#include "platform/relay.h"
#include "vexil/cipher/cipher_conn.h"

namespace vexil {

// Relay reads of 32768 bytes at the most.
inline constexpr std::size_t kCipherRelayRead = 32768;

// Writes 16 random bytes through the CipherConn before the first data.
class HeadSink final : public platform::RelaySink {
 public:
  explicit HeadSink(CipherConn& c) : conn_(c), data_(c) {}
  platform::Conn& conn() override { return conn_; }
  platform::Task<std::error_code> Begin() override;
  platform::Task<std::error_code> Write(std::span<const asio::const_buffer> data) override {
    return data_.Write(data);
  }

 private:
  CipherConn& conn_;
  platform::ConnSink data_;
};

// Reads and drops the first 16 bytes of the stream before any data.
class HeadDroppingSource final : public platform::RelaySource {
 public:
  explicit HeadDroppingSource(CipherConn& c) : conn_(c), data_(c, kCipherRelayRead) {}
  platform::Conn& conn() override { return conn_; }
  platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

 private:
  CipherConn& conn_;
  platform::ConnSource data_;
  bool dropped_ = false;
};

}  // namespace vexil
