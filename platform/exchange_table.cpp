#include "platform/exchange_table.h"

#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/runtime.h"
#include "platform/stats.h"

namespace platform {

ExchangeTable::ExchangeTable(asio::any_io_executor ex, int udpDeadline, Cache::Now now)
    : cache_(std::move(ex), kDefaultExpiry, kDefaultSweep, std::move(now)),
      udp_deadline_(udpDeadline) {}

bool ExchangeTable::SendOrReserve(const udp::endpoint& client,
                                  std::span<const std::uint8_t> datagram,
                                  std::shared_ptr<UDPExchange>& fresh, std::error_code& sent) {
  bool created = false;
  auto exchange = cache_.GetOrSet(
      EndpointText(client),
      [&client] {
        auto made = std::make_shared<UDPExchange>();
        made->ClientAddr = client;
        return made;
      },
      created);
  if (created) {
    fresh = std::move(exchange);
    return true;
  }
  // Every datagram of a client address goes where its first one went.
  UdpConnPtr remote;
  {
    std::lock_guard lock(exchange->mutex_);
    switch (exchange->stage_) {
      case UDPExchange::Stage::kReady:
        remote = exchange->RemoteConn;
        break;
      case UDPExchange::Stage::kDialling:
        if (exchange->waiting_.size() < kMaxWaiting) {
          exchange->waiting_.emplace_back(datagram.begin(), datagram.end());
        } else {
          Stats().udp_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        return false;
      case UDPExchange::Stage::kAbandoned:
        return false;  // its first datagram failed; this one goes with it
    }
  }
  sent = remote->Send(asio::buffer(datagram.data(), datagram.size()));
  return false;
}

std::error_code ExchangeTable::Open(const std::shared_ptr<UDPExchange>& fresh, UdpConnPtr remote,
                                    std::span<const std::uint8_t> first,
                                    std::shared_ptr<ExchangeReplies> replies) {
  std::error_code ec;
  {
    // Held while the waiting datagrams go out, so that they keep their order before any later
    // one. Each send is one non-blocking system call.
    std::lock_guard lock(fresh->mutex_);
    fresh->RemoteConn = remote;
    ec = remote->Send(asio::buffer(first.data(), first.size()));
    if (!ec) {
      for (const auto& datagram : fresh->waiting_) remote->Send(asio::buffer(datagram));
      fresh->stage_ = UDPExchange::Stage::kReady;
    }
    fresh->waiting_.clear();
  }
  if (ec) {
    // No reply loop will ever read this socket: do not leave the client's address tied to it.
    Abandon(fresh);
    remote->Close();
    return ec;
  }
  Spawn(remote->get_executor(), ServeReplies(shared_from_this(), fresh, std::move(replies)));
  return {};
}

void ExchangeTable::Abandon(const std::shared_ptr<UDPExchange>& fresh) {
  {
    std::lock_guard lock(fresh->mutex_);
    fresh->stage_ = UDPExchange::Stage::kAbandoned;
    fresh->waiting_.clear();
  }
  cache_.DeleteIf(EndpointText(fresh->ClientAddr), fresh);
}

void ExchangeTable::Remove(const UDPExchange& exchange, const std::shared_ptr<UDPExchange>& entry) {
  cache_.DeleteIf(EndpointText(exchange.ClientAddr), entry);
}

// Replies of one exchange until none comes within the UDP deadline or handing one back fails.
Task<void> ExchangeTable::ServeReplies(std::shared_ptr<ExchangeTable> self,
                                       std::shared_ptr<UDPExchange> exchange,
                                       std::shared_ptr<ExchangeReplies> replies) {
  auto& stats = Stats();
  stats.exchanges.fetch_add(1, std::memory_order_relaxed);
  auto& remote = *exchange->RemoteConn;
  constexpr std::size_t kSize = kReplyRoom + kDatagramBuffer;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
  std::span<std::uint8_t> all(buffer.get(), kSize);
  std::error_code read_error;
  for (;;) {
    if (self->udp_deadline_ != 0) {
      remote.SetDeadline(Clock::now() + std::chrono::seconds(self->udp_deadline_));
    }
    auto [ec, n] = co_await remote.Receive(asio::buffer(all.data() + kReplyRoom, kDatagramBuffer));
    if (ec) {
      read_error = ec;
      break;
    }
    if (co_await replies->Reply(*exchange, all, kReplyRoom, n)) break;
  }
  self->Remove(*exchange, exchange);
  remote.Close();
  replies->Ended(*exchange, read_error);
  stats.exchanges.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace platform
