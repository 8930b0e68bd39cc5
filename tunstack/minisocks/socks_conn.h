#pragma once
// A connection to a SOCKS5 server and the dialer that opens one and negotiates "no
// authentication" on it.
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/conn.h"

namespace minisocks {

// Every operation is passed to the underlying connection; Timeout bounds each step of the
// method negotiation.
class SocksConn final : public platform::Conn {
 public:
  SocksConn(platform::ConnPtr conn, std::chrono::seconds timeout)
      : Timeout(timeout), conn_(std::move(conn)) {}

  std::chrono::seconds Timeout;

  asio::any_io_executor get_executor() override { return conn_->get_executor(); }
  platform::Task<platform::IoResult> ReadSome(asio::mutable_buffer buffer) override { return conn_->ReadSome(buffer); }
  // Passed on too: a relay over this connection then waits for data without a read buffer.
  platform::Task<std::error_code> WaitReadable() override { return conn_->WaitReadable(); }
  platform::Task<platform::IoResult> Write(std::span<const asio::const_buffer> buffers) override {
    return conn_->Write(buffers);
  }
  using Conn::Write;
  std::error_code SetDeadline(platform::Clock::time_point when) override { return conn_->SetDeadline(when); }
  std::error_code SetKeepAlive(int seconds) override { return conn_->SetKeepAlive(seconds); }
  platform::tcp::endpoint LocalAddr() const override { return conn_->LocalAddr(); }
  platform::tcp::endpoint RemoteAddr() const override { return conn_->RemoteAddr(); }
  void Close() override { conn_->Close(); }
  void CloseWrite() override { conn_->CloseWrite(); }

 private:
  platform::ConnPtr conn_;
};

class ClientAuthenticator {
 public:
  virtual ~ClientAuthenticator() = default;
  virtual platform::Task<std::error_code> ClientAuthenticate(SocksConn& conn) = 0;
};

// Offers method 0 (no authentication) and accepts only that answer. The deadlines it sets are
// left in place; callers set their own before the next exchange.
class AnonymousClientAuthenticator final : public ClientAuthenticator {
 public:
  platform::Task<std::error_code> ClientAuthenticate(SocksConn& conn) override;
};

class SocksDialer {
 public:
  SocksDialer(std::chrono::seconds timeout, std::shared_ptr<ClientAuthenticator> auth)
      : Timeout(timeout), Auth(std::move(auth)) {}

  // Connects to host:port with Timeout as the connect time-out and authenticates; a failed
  // authentication closes the connection. The connection lives on the caller's executor.
  platform::Task<std::error_code> Dial(std::string_view address, std::unique_ptr<SocksConn>& out);

  std::chrono::seconds Timeout;
  std::shared_ptr<ClientAuthenticator> Auth;
};

}  // namespace minisocks
