#include "platform/relay.h"

#include <functional>

namespace platform {
namespace {

// Copies until the source ends or anything fails; counts what it wrote, and its failure, in
// the connection's account (`record`, when there is one).
Task<DirectionEnd> Pipe(RelaySource& in, RelaySink& out, int rearmDeadline, ConnRecord* record,
                        Way way) {
  if (auto ec = co_await out.Begin()) co_return DirectionFailed(record, ec);
  std::vector<asio::const_buffer> data;
  for (;;) {
    if (rearmDeadline != 0) {
      if (auto ec = in.conn().SetDeadlineIn(rearmDeadline)) co_return DirectionFailed(record, ec);
    }
    data.clear();
    std::error_code ec = co_await in.Read(data);
    if (!data.empty()) {
      if (auto wec = co_await out.Write(data)) co_return DirectionFailed(record, wec);
      if (record) record->Relayed(way, asio::buffer_size(data));
    }
    if (ec == asio::error::eof) co_return DirectionEnd::kEnded;
    if (ec) co_return DirectionFailed(record, ec);
  }
}

// What the two directions of one relay share; both run on its strand.
struct Join {
  bool forward_done = false;
  bool backward_done = false;
  // The forward side's wait for the reply direction, when it ended first.
  std::function<void()> resume;
};

void CloseBoth(Conn& nearConn, Conn& farConn) {
  if (auto* record = nearConn.Record()) record->Closing();
  nearConn.Close();
  farConn.Close();
}

// The reply direction: its loop, then its end passed on.
Task<void> Backward(Task<DirectionEnd> pipe, Conn& nearConn, Conn& farConn, RelayPolicy policy,
                    std::shared_ptr<Join> join) {
  DirectionEnd end = co_await std::move(pipe);
  if (end == DirectionEnd::kEnded && !policy.closeOnReplyEnd && !join->forward_done) {
    nearConn.CloseWrite();
  } else {
    CloseBoth(nearConn, farConn);
  }
}

}  // namespace

Task<void> RelayDirections(Conn& nearConn, Conn& farConn, Task<DirectionEnd> forward,
                           Task<DirectionEnd> backward, RelayPolicy policy) {
  // The reply direction runs as a task of its own on this strand; the forward one runs here,
  // and then waits for the other. Lighter than a parallel group, which would start two tasks
  // and keep their shared state for the connection's life. The wait is a handler kept in
  // `join` that the reply direction's end calls at once (it runs on this strand too): no
  // timer, and no further pass through the loop.
  auto ex = co_await asio::this_coro::executor;
  auto join = std::make_shared<Join>();
  asio::co_spawn(ex, Backward(std::move(backward), nearConn, farConn, policy, join),
                 [join](std::exception_ptr) {
                   join->backward_done = true;
                   if (auto resume = std::move(join->resume)) resume();
                 });
  DirectionEnd end = co_await std::move(forward);
  join->forward_done = true;
  if (end == DirectionEnd::kEnded && !join->backward_done) {
    farConn.CloseWrite();  // the reply may still come: wait for it
  } else {
    CloseBoth(nearConn, farConn);
  }
  if (!join->backward_done) {
    // Named (the g++ 12 rule, platform/asio.h), and holding a plain pointer: this frame keeps
    // `join` alive until the handler has run.
    auto keep = [j = join.get()](auto handler) {
      auto kept = std::make_shared<decltype(handler)>(std::move(handler));
      j->resume = [kept] { std::move (*kept)(); };
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(keep,
                                                                          asio::use_awaitable);
  }
  CloseBoth(nearConn, farConn);
}

Task<void> Relay(RelaySource& nearIn, RelaySink& nearOut, RelaySource& farIn, RelaySink& farOut,
                 RelayPolicy policy) {
  ConnRecord* record = nearIn.conn().Record();
  return RelayDirections(nearIn.conn(), farIn.conn(),
                         Pipe(nearIn, farOut, policy.rearmDeadline, record, Way::kUp),
                         Pipe(farIn, nearOut, policy.rearmDeadline, record, Way::kDown), policy);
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
