/*
 * Relays each client's datagrams through a UDP socket of its own and hands the replies back.
 * SendOrReserve finds the client's exchange or reserves a new one; the caller that got the new one
 * dials and calls Open, which sends what has gathered and spawns ServeReplies, or calls Abandon.
 * SendTo runs that whole path for unconnected sockets. The exchange's mutex guards its stage,
 * queue and peers across these tasks.
 */
#include "platform/exchange_table.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/bound_hits.h"
#include "platform/errors.h"
#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/stats.h"
#include "platform/trace_line.h"

namespace platform {
namespace {

// Made at start, so that the metrics show the bound before its first hit.
std::atomic<std::uint64_t>& waiting_bound_hits = BoundHits("udp_exchange_waiting");

}  // namespace

SourceQuota& ExchangeQuota() {
  static auto* quota = [] {
    rlimit limit{};
    std::size_t descriptors = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      descriptors = static_cast<std::size_t>(limit.rlim_cur);
    }
    // A quarter, but at least 64: a limit of 4096 gives 1024, a limit of 100 gives 64 rather than
    // 25. An unlimited or unreadable limit counts as 1024 and gives 256.
    return new SourceQuota("UDP exchanges", std::max<std::size_t>(64, descriptors / 4), 256,
                           /*loopbackUnbounded=*/true);
  }();
  return *quota;
}

ExchangeTable::ExchangeTable(asio::any_io_executor ex, int udpDeadline, Cache::Now now)
    : cache_(std::move(ex), kDefaultExpiry, kDefaultSweep, std::move(now)),
      udp_deadline_(udpDeadline) {}

void UDPExchange::NotePeer(const udp::endpoint& to) {
  // Unmapped, as ServeReplies unmaps the sender, or an IPv4 host reached through an IPv6 socket
  // would not match in Answers.
  udp::endpoint peer(Unmap(to.address()), to.port());
  if (!first_to_) first_to_ = peer;
  if (std::find(peers_.begin(), peers_.end(), peer) != peers_.end()) return;
  // Sending again to a known peer does not move it, so the 257th distinct host pushes out the one
  // noted earliest, even if that one is still in use.
  if (peers_.size() == ExchangeTable::kMaxPeers) peers_.pop_front();
  peers_.push_back(peer);
}

bool UDPExchange::Answers(const udp::endpoint& sender) {
  std::lock_guard lock(mutex_);
  if (peers_.empty()) return true;  // a connected socket hears from its peer only
  return std::find(peers_.begin(), peers_.end(), sender) != peers_.end();
}

std::error_code UDPExchange::Send(std::span<const std::uint8_t> datagram, const udp::endpoint* to) {
  auto bytes = asio::buffer(datagram.data(), datagram.size());
  std::error_code ec = to ? RemoteConn->SendTo(bytes, *to) : RemoteConn->Send(bytes);
  // Atomic because a ready exchange sends without the mutex, perhaps from several tasks at once.
  if (!ec) up_.fetch_add(datagram.size(), std::memory_order_relaxed);
  return ec;
}

void UDPExchange::Trace(const ServiceLabel* service, std::uint64_t down, std::string_view end) {
  std::string from = EndpointText(ClientAddr), to;
  {
    // The first host sent to stands for all of an unconnected socket's.
    std::lock_guard lock(mutex_);
    to = EndpointText(first_to_ ? *first_to_ : RemoteConn->RemoteAddr());
  }
  Log(TraceLine({.kind = "udp",
                 .service = service,
                 .from = from,
                 .to = to,
                 .up = up_.load(std::memory_order_relaxed),
                 .down = down,
                 .duration = Clock::now() - started_,
                 .end = end}));
}

void ExchangeTable::Dropped() {
  Stats().udp_dropped.fetch_add(1, std::memory_order_relaxed);
  if (service_) ++CountsHere(service_->id).datagrams_dropped;
}

bool ExchangeTable::SendOrReserve(const udp::endpoint& client, const udp::endpoint* to,
                                  std::span<const std::uint8_t> datagram,
                                  std::shared_ptr<UDPExchange>& fresh, std::error_code& sent) {
  bool created = false;
  const std::string key = EndpointText(client);
  auto exchange = cache_.GetOrSet(
      key,
      [&client] {
        auto made = std::make_shared<UDPExchange>();
        made->ClientAddr = client;
        // Counted by address without the port, so a client that changes ports stays within one
        // share.
        made->place_.emplace(ExchangeQuota(), Unmap(client.address()));
        return made;
      },
      created);
  if (created) {
    // The place is asked for while the entry is being made, so a refusal has to take the entry out
    // again.
    if (!exchange->place_->taken()) {
      cache_.DeleteIf(key, exchange);
      sent = Errc::kTooManyExchanges;
      return false;
    }
    fresh = std::move(exchange);
    return true;
  }
  {
    // The stage is checked and the datagram queued under one lock, the one Open holds while it
    // empties the queue and sets kReady. Otherwise a datagram could join just after the queue was
    // sent and never go out.
    std::lock_guard lock(exchange->mutex_);
    switch (exchange->stage_) {
      case UDPExchange::Stage::kReady:
        // Noted before the send, so that a quick reply already finds its sender in peers_.
        if (to) exchange->NotePeer(*to);
        break;
      case UDPExchange::Stage::kDialling:
        if (exchange->waiting_.size() < kMaxWaiting) {
          exchange->waiting_.push_back({{datagram.begin(), datagram.end()},
                                        to ? std::optional(*to) : std::nullopt});
        } else {
          waiting_bound_hits.fetch_add(1, std::memory_order_relaxed);
          Dropped();
        }
        return false;
      case UDPExchange::Stage::kAbandoned:
        return false;  // its first datagram failed; this one goes with it
    }
  }
  // RemoteConn is set once, before the exchange is ready, and never changes after.
  sent = exchange->Send(datagram, to);
  return false;
}

std::error_code ExchangeTable::Open(const std::shared_ptr<UDPExchange>& fresh, UdpConnPtr remote,
                                    std::span<const std::uint8_t> first, const udp::endpoint* to,
                                    std::shared_ptr<ExchangeReplies> replies) {
  std::error_code ec;
  {
    // Held while the waiting datagrams go out, so that they keep their order before any later
    // one. Each send is one non-blocking system call.
    std::lock_guard lock(fresh->mutex_);
    if (service_) remote->CountUnder(*service_);
    fresh->RemoteConn = remote;
    if (to) fresh->NotePeer(*to);
    ec = fresh->Send(first, to);
    if (!ec) {
      // A failure here is passed over: only the first send decides whether the exchange lives.
      for (const auto& w : fresh->waiting_) {
        if (w.to) fresh->NotePeer(*w.to);
        fresh->Send(w.datagram, w.to ? &*w.to : nullptr);
      }
      fresh->stage_ = UDPExchange::Stage::kReady;
    }
    fresh->waiting_.clear();
  }
  // Checked once the lock is released, because Abandon locks the same mutex. A datagram that joins
  // in between is cleared there.
  if (ec) {
    // No reply loop will ever read this socket: do not leave the client's address tied to it.
    Abandon(fresh);
    remote->Close();
    return ec;
  }
  // The loop keeps the table alive, so the table must itself be owned by a shared_ptr.
  Spawn(remote->get_executor(), ServeReplies(shared_from_this(), fresh, std::move(replies)));
  return {};
}

std::error_code ExchangeTable::SendTo(
    asio::any_io_executor ex, const udp::endpoint& client, const udp::endpoint& to,
    std::span<const std::uint8_t> datagram,
    const std::function<std::shared_ptr<ExchangeReplies>()>& makeReplies, bool* opened) {
  if (opened) *opened = false;
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  if (!SendOrReserve(client, &to, datagram, fresh, sent)) return sent;
  UdpConnPtr remote;
  if (auto ec = UdpConn::OpenForAnyPeer(std::move(ex), remote)) {
    // Without this the entry would stay in kDialling, and the client's datagrams would fill the
    // queue and then be dropped until the cache expired it.
    Abandon(fresh);
    return ec;
  }
  if (auto ec = Open(fresh, std::move(remote), datagram, &to, makeReplies())) return ec;
  if (opened) *opened = true;
  return {};
}

void ExchangeTable::Abandon(const std::shared_ptr<UDPExchange>& fresh) {
  {
    std::lock_guard lock(fresh->mutex_);
    // Set before the entry goes: a task that already took the pointer from the cache then sees
    // kAbandoned and does not queue.
    fresh->stage_ = UDPExchange::Stage::kAbandoned;
    fresh->waiting_.clear();
  }
  cache_.DeleteIf(EndpointText(fresh->ClientAddr), fresh);
}

void ExchangeTable::Remove(const UDPExchange& exchange, const std::shared_ptr<UDPExchange>& entry) {
  // An exchange can outlive its entry, which expires an hour after it was stored. By then the key
  // may hold a newer exchange, which the comparison with `entry` spares.
  cache_.DeleteIf(EndpointText(exchange.ClientAddr), entry);
}

// Replies of one exchange until none comes within the UDP deadline or handing one back fails.
Task<void> ExchangeTable::ServeReplies(std::shared_ptr<ExchangeTable> self,
                                       std::shared_ptr<UDPExchange> exchange,
                                       std::shared_ptr<ExchangeReplies> replies) {
  auto& stats = Stats();
  stats.exchanges.fetch_add(1, std::memory_order_relaxed);
  const ServiceLabel* service = self->service_;
  if (service) ++CountsHere(service->id).exchanges_opened;
  auto& remote = *exchange->RemoteConn;
  constexpr std::size_t kSize = kReplyRoom + kDatagramBuffer;
  // One buffer serves the whole loop, since Reply is awaited before the next read overwrites it.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
  std::span<std::uint8_t> all(buffer.get(), kSize);
  std::error_code read_error, reply_error;
  std::uint64_t down = 0;
  udp::endpoint sender;
  for (;;) {
    if (self->udp_deadline_ != 0) {
      remote.SetDeadline(Clock::now() + std::chrono::seconds(self->udp_deadline_));
    }
    auto [ec, n] = co_await remote.ReceiveFrom(
        asio::buffer(all.data() + kReplyRoom, kDatagramBuffer), sender);
    if (ec) {
      read_error = ec;
      break;
    }
    sender.address(Unmap(sender.address()));
    if (!exchange->Answers(sender)) {
      // Nobody asked this host: what it sends is not a reply. The silence still counts.
      stats.udp_unsolicited.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    reply_error = co_await replies->Reply(*exchange, sender, all, kReplyRoom, n);
    if (reply_error) break;
    down += n;
  }
  // The entry goes before the socket is closed, so that the client's next datagram opens a new
  // exchange instead of finding a closed socket.
  self->Remove(*exchange, exchange);
  remote.Close();
  replies->Ended(*exchange, read_error);
  stats.exchanges.fetch_sub(1, std::memory_order_relaxed);
  if (service) ++CountsHere(service->id).exchanges_closed;
  if (Tracing) {
    const bool idle = read_error == Errc::kTimeout;
    // A failed hand-back leaves read_error empty, so the trace names reply_error instead.
    const std::error_code& cause = reply_error ? reply_error : read_error;
    exchange->Trace(service, down, idle ? "idle" : cause ? cause.message() : "closed");
  }
}

}  // namespace platform
