#include "platform/relay.h"

#include <functional>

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

// The reply direction: its loop, then its end passed on to the near side.
Task<void> Backward(Task<void> pipe, Conn& nearConn, Conn& farConn, RelayPolicy policy) {
  co_await std::move(pipe);
  if (policy.closeOnReplyEnd) {
    farConn.Close();
    nearConn.Close();
  } else if (policy.halfClose) {
    nearConn.CloseWrite();
  }
}

}  // namespace

Task<void> RelayDirections(Conn& nearConn, Conn& farConn, Task<void> forward, Task<void> backward,
                           RelayPolicy policy) {
  // The reply direction runs as a task of its own on this strand; the forward one runs here,
  // and then waits for the other (which the closed connections end). Lighter than a parallel
  // group, which would start two tasks and keep their shared state for the connection's life.
  // The wait is a handler kept in `join` that the reply direction's end calls at once (it runs
  // on this strand too): no timer, and no further pass through the loop.
  struct Join {
    bool done = false;
    std::function<void()> resume;
  };
  auto ex = co_await asio::this_coro::executor;
  auto join = std::make_shared<Join>();
  asio::co_spawn(ex, Backward(std::move(backward), nearConn, farConn, policy),
                 [join](std::exception_ptr) {
                   join->done = true;
                   if (auto resume = std::move(join->resume)) resume();
                 });
  co_await std::move(forward);
  nearConn.Close();
  farConn.Close();
  if (!join->done) {
    // Named (the g++ 12 rule, platform/asio.h), and holding a plain pointer: this frame keeps
    // `join` alive until the handler has run.
    auto keep = [j = join.get()](auto handler) {
      auto kept = std::make_shared<decltype(handler)>(std::move(handler));
      j->resume = [kept] { std::move (*kept)(); };
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(keep,
                                                                          asio::use_awaitable);
  }
}

Task<void> Relay(RelaySource& nearIn, RelaySink& nearOut, RelaySource& farIn, RelaySink& farOut,
                 RelayPolicy policy) {
  return RelayDirections(nearIn.conn(), farIn.conn(), Pipe(nearIn, farOut, policy.rearmDeadline),
                         Pipe(farIn, nearOut, policy.rearmDeadline), policy);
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
