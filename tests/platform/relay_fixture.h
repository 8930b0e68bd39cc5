#pragma once
// Two loopback TCP connections relayed through the process loop, for the relay tests: the
// test holds the application's end and the remote's end, the relay the two ends between them.
#include <future>
#include <string>

#include "platform/relay.h"
#include "platform/splice_relay.h"
#include "platform/tcp_conn.h"
#include "tests/socks5/loopback.h"
#include "tests/support/stream_io.h"

namespace platform::testing {

using loopback::ConnectedPair;
using loopback::Fd;
using testsupport::ReadToEnd;
using testsupport::SendAll;

// The two relays over plain connections: buffers through user space, or splice(2).
enum class RelayKind { kCopy, kSplice };

inline std::string KindName(RelayKind kind) { return kind == RelayKind::kCopy ? "Copy" : "Splice"; }

// Exactly n bytes, or what came before the end of the stream (or a 5-second silence).
inline std::string ReadN(int fd, std::size_t n) {
  std::string out(n, '\0');
  ssize_t got = ::recv(fd, out.data(), n, MSG_WAITALL);
  out.resize(got > 0 ? std::size_t(got) : 0);
  return out;
}

// Closes with a reset instead of a FIN.
inline void CloseWithReset(Fd& fd) {
  linger hard{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd.Reset();
}

// What the near connection's account held when the relay returned.
struct RelayAccount {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  std::string end;
};

struct RelayedPair {
  Fd app, remote;
  std::future<void> relay;
  std::shared_ptr<RelayAccount> account;  // filled once `relay` is ready
};

// Relays app <-> remote with `kind` on a strand of the process loop; `deadline` seconds set
// once on the near connection, which has an account as an accepted one has.
inline RelayedPair StartRelay(RelayKind kind, RelayPolicy policy = {}, int deadline = 0) {
  auto [app_end, near_end] = ConnectedPair();
  auto [remote_end, far_end] = ConnectedPair();
  auto strand = asio::make_strand(Io());
  tcp::socket near_socket(strand), far_socket(strand);
  near_socket.assign(tcp::v4(), near_end.Release());
  far_socket.assign(tcp::v4(), far_end.Release());
  auto account = std::make_shared<RelayAccount>();
  auto run = [](tcp::socket n, tcp::socket f, RelayKind kind, RelayPolicy policy, int seconds,
                std::shared_ptr<RelayAccount> account) -> Task<void> {
    tcp::endpoint peer = n.remote_endpoint();
    auto record = std::make_unique<ConnRecord>(Service("relay test"), peer);
    TcpConn nearConn(AcceptedSocket{std::move(n), peer, std::move(record)}), farConn(std::move(f));
    if (seconds != 0) nearConn.SetDeadlineIn(seconds);
    if (kind == RelayKind::kSplice) {
      co_await SpliceConns(nearConn, farConn, policy);
    } else {
      co_await RelayConns(nearConn, farConn, policy);
    }
    const ConnRecord& kept = *nearConn.Record();
    *account = {kept.Up(), kept.Down(), std::string(kept.End())};
  };
  auto done = asio::co_spawn(
      strand, run(std::move(near_socket), std::move(far_socket), kind, policy, deadline, account),
      asio::use_future);
  return {std::move(app_end), std::move(remote_end), std::move(done), std::move(account)};
}

}  // namespace platform::testing
