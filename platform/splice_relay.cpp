#include "platform/splice_relay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

// What one splice moves at most: a pipe's default capacity.
constexpr std::size_t kChunk = 64 * 1024;
// Enough for the relays that move data at the same moment on one thread; more are closed.
constexpr std::size_t kKeptPerThread = 16;

struct PipeFds {
  int r = -1;
  int w = -1;
  explicit operator bool() const { return r >= 0; }
};

void ClosePipe(PipeFds& p) {
  if (!p) return;
  ::close(p.r);
  ::close(p.w);
  p = {};
}

// Empty pipes, free for any relay on this thread.
struct FreePipes {
  std::vector<PipeFds> pipes;
  ~FreePipes() {
    for (auto& p : pipes) ClosePipe(p);
  }
};

FreePipes& Free() {
  thread_local FreePipes free;
  return free;
}

// An empty pipe; none when the process is out of descriptors.
PipeFds BorrowPipe() {
  auto& free = Free().pipes;
  if (!free.empty()) {
    PipeFds p = free.back();
    free.pop_back();
    return p;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

// Only an empty pipe goes back; one that still holds bytes is closed.
void GiveBack(PipeFds& p, bool empty) {
  auto& free = Free().pipes;
  if (empty && free.size() < kKeptPerThread) {
    free.push_back(p);
    p = {};
  } else {
    ClosePipe(p);
  }
}

enum class Moved { kSome, kAgain, kEnd, kFailed, kUnsupported };

// The descriptor of a connection that is still open, or -1. Read afresh after every
// suspension: the other direction may have closed both connections meanwhile, and the number
// may already belong to another connection that another loop has just accepted.
int OpenHandle(TcpConn& c) { return c.socket().is_open() ? c.socket().native_handle() : -1; }

// One splice from the source socket into the empty pipe.
Moved Fill(int from, const PipeFds& p, std::size_t& n) {
  for (;;) {
    ssize_t r = ::splice(from, nullptr, p.w, nullptr, kChunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (r > 0) {
      n = std::size_t(r);
      return Moved::kSome;
    }
    if (r == 0) return Moved::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Moved::kAgain;
    if (errno == EINVAL || errno == ENOSYS) return Moved::kUnsupported;
    return Moved::kFailed;
  }
}

std::error_code LastError() { return {errno, std::system_category()}; }

// Why a direction cannot go on with these connections, or nothing.
std::error_code Unusable(TcpConn& in, TcpConn& out) {
  if (in.TimedOut() || out.TimedOut()) return Errc::kTimeout;
  if (OpenHandle(in) < 0 || OpenHandle(out) < 0) return Errc::kClosed;
  return {};
}

// Empties the pipe into the sink socket; the error when the sink fails (or is closed) first.
Task<std::error_code> Drain(const PipeFds& p, std::size_t n, TcpConn& out) {
  while (n > 0) {
    if (out.TimedOut()) co_return Errc::kTimeout;
    const int to = OpenHandle(out);
    if (to < 0) co_return Errc::kClosed;
    ssize_t r = ::splice(p.r, nullptr, to, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (r > 0) {
      n -= std::size_t(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && errno == EAGAIN) {
      if (auto ec = co_await out.WaitWritable()) co_return ec;
    } else {
      co_return r == 0 ? std::error_code(Errc::kShortWrite) : LastError();
    }
  }
  co_return std::error_code{};
}

// One direction: splice while it can, copy otherwise, until the source ends or anything
// fails. The deadline is checked before every step, since a busy direction may never wait.
// What it moved, and its failure, go to the near connection's account (`record`).
Task<DirectionEnd> SplicePipe(TcpConn& in, TcpConn& out, int rearmDeadline, ConnRecord* record,
                              Way way) {
  bool can_splice = true;
  for (;;) {
    if (rearmDeadline != 0) {
      if (auto ec = in.SetDeadlineIn(rearmDeadline)) co_return DirectionFailed(record, ec);
    }
    if (auto ec = Unusable(in, out)) co_return DirectionFailed(record, ec);
    const int from = OpenHandle(in);
    PipeFds pipe;
    if (can_splice) pipe = BorrowPipe();
    if (pipe) {
      std::size_t n = 0;
      switch (Fill(from, pipe, n)) {
        case Moved::kSome: {
          std::error_code ec = co_await Drain(pipe, n, out);
          GiveBack(pipe, !ec);
          if (ec) co_return DirectionFailed(record, ec);
          if (record) record->Relayed(way, n);
          continue;
        }
        case Moved::kAgain:
          GiveBack(pipe, true);
          if (auto ec = co_await in.WaitReadable()) co_return DirectionFailed(record, ec);
          continue;
        case Moved::kUnsupported:
          GiveBack(pipe, true);
          can_splice = false;
          continue;
        case Moved::kEnd:
          GiveBack(pipe, true);
          co_return DirectionEnd::kEnded;
        case Moved::kFailed: {
          std::error_code ec = LastError();
          GiveBack(pipe, true);
          co_return DirectionFailed(record, ec);
        }
      }
    }
    // Copy one piece: no pipe could be had, or this kernel cannot splice these sockets.
    if (auto ec = co_await in.WaitReadable()) co_return DirectionFailed(record, ec);
    PooledBuffer buffer = PooledBuffer::Borrow();
    auto [ec, n] = co_await in.ReadSome(asio::buffer(buffer.data(), kLargestRelayRead));
    if (n > 0) {
      if (auto wec = (co_await out.Write(asio::buffer(buffer.data(), n))).ec) {
        co_return DirectionFailed(record, wec);
      }
      if (record) record->Relayed(way, n);
    }
    if (ec == asio::error::eof) co_return DirectionEnd::kEnded;
    if (ec) co_return DirectionFailed(record, ec);
  }
}

}  // namespace

Task<void> SpliceConns(TcpConn& nearConn, TcpConn& farConn, RelayPolicy policy) {
  // A splice into a socket that the peer has closed raises SIGPIPE (there is no MSG_NOSIGNAL
  // for it); the failed call's EPIPE is all the relay needs.
  static std::once_flag sigpipe_ignored;
  std::call_once(sigpipe_ignored, [] { ::signal(SIGPIPE, SIG_IGN); });
  std::error_code ignored;
  nearConn.socket().native_non_blocking(true, ignored);
  farConn.socket().native_non_blocking(true, ignored);
  ConnRecord* record = nearConn.Record();
  return RelayDirections(nearConn, farConn,
                         SplicePipe(nearConn, farConn, policy.rearmDeadline, record, Way::kUp),
                         SplicePipe(farConn, nearConn, policy.rearmDeadline, record, Way::kDown),
                         policy);
}

}  // namespace platform
