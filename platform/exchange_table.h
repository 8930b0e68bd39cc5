#pragma once
// The UDP exchanges of a server or front: one outgoing UDP socket per client address, kept in
// an expiring cache under the address text, each with a reply loop that hands the answers back
// until none comes within the UDP deadline.
//
// An exchange's socket is either connected to the one peer that all its datagrams go to (a
// front's server, a relay's remote), or unconnected (a server's): then each datagram goes to
// the destination it names, the destination still sees one source port per client, each reply
// is handed back with the address it came from, and replies come only from hosts that the
// exchange has sent to (the last kMaxPeers of them).
//
// Finding or creating the exchange of an address is one atomic step: a datagram that arrives
// while its address's exchange is still being dialled joins it (it is sent once the socket is
// ready) instead of opening a second exchange. An exchange that ends removes its own entry only,
// never a newer one that took its key.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/expiring_cache.h"
#include "platform/service_metrics.h"
#include "platform/source_quota.h"
#include "platform/udp_conn.h"

namespace platform {

class ExchangeTable;

// The state of one client's UDP relay.
struct UDPExchange {
  udp::endpoint ClientAddr;  // the client's source address
  UdpConnPtr RemoteConn;     // connected to where that client's datagrams go; set once dialled

 private:
  // Its trace line, when it ends (platform/trace_line.h).
  void Trace(const ServiceLabel* service, std::uint64_t down, std::string_view end);

  friend class ExchangeTable;
  enum class Stage { kDialling, kReady, kAbandoned };
  struct Waiting {
    std::vector<std::uint8_t> datagram;
    std::optional<udp::endpoint> to;
  };
  // Sends one datagram through the ready socket, to `to` or to the socket's peer.
  std::error_code Send(std::span<const std::uint8_t> datagram, const udp::endpoint* to);
  // Remembers a host sent to; under mutex_.
  void NotePeer(const udp::endpoint& to);
  // Whether `sender` may answer: the socket's peer, or a host sent to.
  bool Answers(const udp::endpoint& sender);

  Clock::time_point started_ = Clock::now();
  std::atomic<std::uint64_t> up_{0};  // sent from any datagram's task
  std::optional<udp::endpoint> first_to_;  // under mutex_
  std::mutex mutex_;
  Stage stage_ = Stage::kDialling;
  std::vector<Waiting> waiting_;      // joined while dialling, sent once ready
  std::deque<udp::endpoint> peers_;  // hosts sent to through an unconnected socket, unmapped
  std::optional<SourceQuota::Place> place_;  // in the quota of exchanges, for its whole life
};

// Each exchange holds a descriptor, and anybody can open one with a datagram from a new port:
// at most a quarter of the process's descriptors in all (the rest stay for TCP), and 256 per
// client address (this machine's own clients count only in all).
SourceQuota& ExchangeQuota();

// What a mode does with the replies of an exchange. The reply loop owns it for its life.
class ExchangeReplies {
 public:
  virtual ~ExchangeReplies() = default;
  // Hands one reply from `sender` (an IPv4 sender in its IPv4 form) back to the client. The
  // reply is buffer[room, room + n); the `room` bytes in front of it are free for a header. An
  // error ends the exchange (log it here if it is worth a line).
  virtual Task<std::error_code> Reply(const UDPExchange& exchange, const udp::endpoint& sender,
                                      std::span<std::uint8_t> buffer, std::size_t room,
                                      std::size_t n) = 0;
  // The exchange has ended: its entry is gone and its socket closed. `readError` is set when a
  // failed read (the deadline included) ended it.
  virtual void Ended(const UDPExchange& exchange, std::error_code readError) = 0;
};

class ExchangeTable : public std::enable_shared_from_this<ExchangeTable> {
 public:
  // Free bytes in front of every reply: room for the largest address header.
  static constexpr std::size_t kReplyRoom = 32;
  // Datagrams that may join an exchange while it is being dialled; more are dropped.
  static constexpr std::size_t kMaxWaiting = 64;
  // Hosts an unconnected exchange remembers having sent to, whose replies it takes: enough for
  // a resolver's servers, a game's or a DHT node's peers; the oldest is forgotten first.
  static constexpr std::size_t kMaxPeers = 256;

  using Cache = ExpiringCache<std::shared_ptr<UDPExchange>>;

  // `ex` runs the cache's janitor; `udpDeadline` seconds of silence end an exchange (0: never).
  ExchangeTable(asio::any_io_executor ex, int udpDeadline, Cache::Now now = &Clock::now);

  // Sends `datagram` through the exchange of `client` when there is one (live, or still being
  // dialled: then it goes out once the socket is ready) and returns false. Otherwise returns
  // true with a new exchange in `fresh`, already in the table: the caller dials its socket and
  // then calls Open, or Abandon when dialling fails. A new exchange past ExchangeQuota() is not
  // made: false, with "too many UDP exchanges" in `sent`.
  // `to`: the datagram's destination, for an unconnected exchange socket; null for the peer
  // of a connected one.
  bool SendOrReserve(const udp::endpoint& client, const udp::endpoint* to,
                     std::span<const std::uint8_t> datagram, std::shared_ptr<UDPExchange>& fresh,
                     std::error_code& sent);
  bool SendOrReserve(const udp::endpoint& client, std::span<const std::uint8_t> datagram,
                     std::shared_ptr<UDPExchange>& fresh, std::error_code& sent) {
    return SendOrReserve(client, nullptr, datagram, fresh, sent);
  }

  // Puts the dialled socket in place, sends `first` (to `to`, as above) and the datagrams that
  // joined meanwhile, and starts the reply loop, served by `replies`, on the socket's executor.
  // A failed first send abandons the exchange and is returned.
  std::error_code Open(const std::shared_ptr<UDPExchange>& fresh, UdpConnPtr remote,
                       std::span<const std::uint8_t> first, const udp::endpoint* to,
                       std::shared_ptr<ExchangeReplies> replies);
  std::error_code Open(const std::shared_ptr<UDPExchange>& fresh, UdpConnPtr remote,
                       std::span<const std::uint8_t> first,
                       std::shared_ptr<ExchangeReplies> replies) {
    return Open(fresh, std::move(remote), first, nullptr, std::move(replies));
  }

  // A server's datagram: from `client` to the destination `to`, through the client's exchange,
  // or through a new one on an unconnected socket opened on `ex`, whose replies `makeReplies`
  // makes. `opened` tells which.
  std::error_code SendTo(asio::any_io_executor ex, const udp::endpoint& client,
                         const udp::endpoint& to, std::span<const std::uint8_t> datagram,
                         const std::function<std::shared_ptr<ExchangeReplies>()>& makeReplies,
                         bool* opened = nullptr);
  // Removes an exchange that could not be dialled; datagrams that joined it are dropped.
  void Abandon(const std::shared_ptr<UDPExchange>& fresh);

  // Exchanges, their sockets' dropped datagrams and those dropped here are counted under
  // `service` from now on (set it before serving).
  void CountUnder(const ServiceLabel& service) { service_ = &service; }

  std::size_t Size() const { return cache_.Size(); }
  int UDPDeadline() const { return udp_deadline_; }

 private:
  static Task<void> ServeReplies(std::shared_ptr<ExchangeTable> self,
                                 std::shared_ptr<UDPExchange> exchange,
                                 std::shared_ptr<ExchangeReplies> replies);
  void Remove(const UDPExchange& exchange, const std::shared_ptr<UDPExchange>& entry);

  // Counts one dropped datagram.
  void Dropped();

  Cache cache_;
  int udp_deadline_;
  const ServiceLabel* service_ = nullptr;
};

}  // namespace platform
