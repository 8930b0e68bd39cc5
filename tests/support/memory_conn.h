#pragma once
// An in-memory platform::Conn for tests: reads come from scripted input, every Write call is
// recorded as one entry, and the n-th read or write can be made to fail.
//
//   testsupport::MemoryConn conn(testsupport::FromHex("05 01 00"));
//   conn.FailWrite(2, asio::error::broken_pipe);   // the second Write call fails
//   ... run code on it ...
//   EXPECT_EQ(conn.Writes().size(), 1u);
//
// Input is a list of segments; one read never crosses a segment boundary (and never returns
// more than MaxRead() bytes), so tests can split a message over several reads. When the input
// runs out, reads give asio::error::eof.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/asio.h"
#include "platform/conn.h"
#include "platform/errors.h"

namespace testsupport {

class MemoryConn final : public platform::Conn {
 public:
  explicit MemoryConn(std::string_view input = {},
                      asio::any_io_executor executor = asio::system_executor())
      : executor_(std::move(executor)) {
    if (!input.empty()) AddInput(input);
  }

  // Appends one segment of input.
  void AddInput(std::string_view segment) { input_.emplace_back(segment); }
  // Caps the bytes one read returns (0: no cap).
  void SetMaxRead(std::size_t n) { max_read_ = n; }
  // The n-th call (1-based) of ReadSome or Write fails with `ec`, moving nothing.
  void FailRead(int n, std::error_code ec) { fail_read_at_ = n, fail_read_ec_ = ec; }
  void FailWrite(int n, std::error_code ec) { fail_write_at_ = n, fail_write_ec_ = ec; }
  // Errors to return from the next SetDeadline / SetKeepAlive calls.
  void FailSetDeadline(std::error_code ec) { deadline_ec_ = ec; }
  void FailSetKeepAlive(std::error_code ec) { keep_alive_ec_ = ec; }
  void SetAddrs(platform::tcp::endpoint local, platform::tcp::endpoint remote) {
    local_ = local;
    remote_ = remote;
  }

  // What was written: one entry per Write call, in order; and all of it joined.
  const std::vector<std::string>& Writes() const { return writes_; }
  std::string Written() const {
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  // Input bytes not yet read.
  std::string Unread() const {
    std::string rest;
    for (const auto& s : input_) rest += s;
    return rest;
  }
  int ReadCalls() const { return read_calls_; }
  int WriteCalls() const { return write_calls_; }
  bool Closed() const { return closed_; }
  bool WriteClosed() const { return write_closed_; }
  platform::Clock::time_point Deadline() const { return deadline_; }
  int KeepAlive() const { return keep_alive_; }

  asio::any_io_executor get_executor() override { return executor_; }

  platform::Task<platform::IoResult> ReadSome(asio::mutable_buffer buffer) override {
    ++read_calls_;
    if (closed_) co_return platform::IoResult{platform::Errc::kClosed, 0};
    if (read_calls_ == fail_read_at_) co_return platform::IoResult{fail_read_ec_, 0};
    if (buffer.size() == 0) co_return platform::IoResult{};
    while (!input_.empty() && input_.front().empty()) input_.pop_front();
    if (input_.empty()) co_return platform::IoResult{asio::error::eof, 0};
    std::string& segment = input_.front();
    std::size_t n = std::min(buffer.size(), segment.size());
    if (max_read_ != 0) n = std::min(n, max_read_);
    std::memcpy(buffer.data(), segment.data(), n);
    segment.erase(0, n);
    co_return platform::IoResult{{}, n};
  }

  platform::Task<platform::IoResult> Write(std::span<const asio::const_buffer> buffers) override {
    ++write_calls_;
    if (closed_) co_return platform::IoResult{platform::Errc::kClosed, 0};
    if (write_closed_) co_return platform::IoResult{asio::error::broken_pipe, 0};
    if (write_calls_ == fail_write_at_) co_return platform::IoResult{fail_write_ec_, 0};
    std::string data;
    for (const auto& b : buffers) data.append(static_cast<const char*>(b.data()), b.size());
    writes_.push_back(std::move(data));
    co_return platform::IoResult{{}, writes_.back().size()};
  }
  using platform::Conn::Write;

  std::error_code SetDeadline(platform::Clock::time_point when) override {
    if (deadline_ec_) return std::exchange(deadline_ec_, {});
    deadline_ = when;
    return {};
  }
  std::error_code SetKeepAlive(int seconds) override {
    if (keep_alive_ec_) return std::exchange(keep_alive_ec_, {});
    keep_alive_ = seconds;
    return {};
  }

  platform::tcp::endpoint LocalAddr() const override { return local_; }
  platform::tcp::endpoint RemoteAddr() const override { return remote_; }
  void Close() override { closed_ = true; }
  // Later writes fail as on a socket whose sending side was shut down.
  void CloseWrite() override { write_closed_ = true; }

 private:
  asio::any_io_executor executor_;
  std::deque<std::string> input_;
  std::size_t max_read_ = 0;
  std::vector<std::string> writes_;
  int read_calls_ = 0;
  int write_calls_ = 0;
  int fail_read_at_ = 0;
  int fail_write_at_ = 0;
  std::error_code fail_read_ec_;
  std::error_code fail_write_ec_;
  std::error_code deadline_ec_;
  std::error_code keep_alive_ec_;
  platform::Clock::time_point deadline_{};
  int keep_alive_ = 0;
  platform::tcp::endpoint local_;
  platform::tcp::endpoint remote_;
  bool closed_ = false;
  bool write_closed_ = false;
};

}  // namespace testsupport
