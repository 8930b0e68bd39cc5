#include "platform/relay.h"

namespace platform {
namespace {

// Copies until the source ends or anything fails.
Task<void> Pipe(RelaySource& in, RelaySink& out, int rearmDeadline) {
  if (co_await out.Begin()) co_return;
  std::vector<asio::const_buffer> data;
  for (;;) {
    if (rearmDeadline != 0 && in.conn().SetDeadlineIn(rearmDeadline)) co_return;
    data.clear();
    std::error_code ec = co_await in.Read(data);
    if (!data.empty() && co_await out.Write(data)) co_return;
    if (ec) co_return;
  }
}

Task<void> Forward(RelaySource& in, RelaySink& out, int rearmDeadline) {
  co_await Pipe(in, out, rearmDeadline);
  in.conn().Close();
  out.conn().Close();
}

Task<void> Backward(RelaySource& in, RelaySink& out, RelayPolicy policy) {
  co_await Pipe(in, out, policy.rearmDeadline);
  if (policy.closeOnReplyEnd) {
    in.conn().Close();
    out.conn().Close();
  } else if (policy.halfClose) {
    out.conn().CloseWrite();
  }
}

}  // namespace

Task<void> Relay(RelaySource& nearIn, RelaySink& nearOut, RelaySource& farIn, RelaySink& farOut,
                 RelayPolicy policy) {
  using namespace asio::experimental::awaitable_operators;
  // Neither branch throws, so `&&` waits for both.
  co_await (Forward(nearIn, farOut, policy.rearmDeadline) && Backward(farIn, nearOut, policy));
}

Task<std::error_code> ConnSource::Read(std::vector<asio::const_buffer>& data) {
  buffer_.Release();
  if (auto ec = co_await conn_.WaitReadable()) co_return ec;
  buffer_ = PooledBuffer::Borrow();
  auto [ec, n] = co_await conn_.ReadSome(asio::buffer(buffer_.data(), largest_));
  if (n > 0) data.emplace_back(buffer_.data(), n);
  co_return ec;
}

Task<std::error_code> ConnSink::Write(std::span<const asio::const_buffer> data) {
  co_return (co_await conn_.Write(data)).ec;
}

Task<void> RelayConns(Conn& nearConn, Conn& farConn, RelayPolicy policy) {
  ConnSource nearIn(nearConn), farIn(farConn);
  ConnSink nearOut(nearConn), farOut(farConn);
  co_await Relay(nearIn, nearOut, farIn, farOut, policy);
}

}  // namespace platform
