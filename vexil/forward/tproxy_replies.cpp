/*
 * Sends each opened reply to the application from the address of the host that sent it. Deliver
 * decodes the sender from the reply's address block, LocalFor finds or makes the socket bound to
 * that address, and the data leaves through it. The table of sockets and the order of their making
 * are shared state under mutex_, and both change together.
 */
#include "vexil/forward/tproxy_replies.h"

#include "platform/error_context.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "tproxy/sockets.h"

namespace vexil {
namespace {

// The IP endpoint an address block names; false for a name or a damaged block.
bool EndpointOf(std::span<const std::uint8_t> block, platform::udp::endpoint& out) {
  if (block.empty()) return false;
  std::span<const std::uint8_t> port = block.last(2);
  std::span<const std::uint8_t> addr = block.subspan(1, block.size() - 3);
  unsigned short number = static_cast<unsigned short>(port[0] << 8 | port[1]);
  if (block[0] == 1 && addr.size() == 4) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy(addr.begin(), addr.end(), bytes.begin());
    out = {asio::ip::address_v4(bytes), number};
    return true;
  }
  if (block[0] == 4 && addr.size() == 16) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy(addr.begin(), addr.end(), bytes.begin());
    out = {platform::Unmap(asio::ip::address_v6(bytes)), number};
    return true;
  }
  return false;
}

}  // namespace

// Does not call serve_: the caller starts the reader of this first socket itself.
void TproxyReplies::Adopt(const platform::udp::endpoint& destination,
                          platform::UdpConnPtr local) {
  std::lock_guard lock(mutex_);
  locals_[destination] = std::move(local);
  order_.push_back(destination);
}

void TproxyReplies::CloseAll() {
  std::lock_guard lock(mutex_);
  // Dropping the pointers would not be enough, as each socket's reader holds one of its own;
  // closing is what ends its loop.
  for (auto& [destination, local] : locals_) local->Close();
  locals_.clear();
  order_.clear();
}

platform::UdpConnPtr TproxyReplies::LocalFor(asio::any_io_executor ex,
                                             const platform::udp::endpoint& from,
                                             const platform::udp::endpoint& application) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = locals_.find(from); found != locals_.end()) return found->second;
  }
  platform::UdpConnPtr local;
  if (auto ec = tproxy::DialUDP("udp", ex, from, application, local)) {
    platform::Log(platform::WithText("src: " + platform::EndpointText(from) +
                                         " dst: " + platform::EndpointText(application) + " " +
                                         ec.message(),
                                     ec));
    return nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    // At the limit the socket made first gives way, however recently it was used. The map entry
    // goes before the order_ entry, because order_.front() is its key.
    if (order_.size() == platform::ExchangeTable::kMaxPeers) {
      locals_[order_.front()]->Close();
      locals_.erase(order_.front());
      order_.erase(order_.begin());
    }
    locals_[from] = local;
    order_.push_back(from);
  }
  // Called after the lock is released, so the callback never runs under mutex_.
  serve_(local, from);
  return local;
}

std::error_code TproxyReplies::Deliver(const platform::UDPExchange& exchange,
                                       const OpenedPacket& reply) {
  platform::udp::endpoint from;
  if (!EndpointOf(reply.Block(), from)) {
    platform::Log("a reply for " + platform::EndpointText(exchange.ClientAddr) +
                  " names no IP address to come from; dropped");
    return {};
  }
  platform::UdpConnPtr local =
      LocalFor(exchange.RemoteConn->get_executor(), from, exchange.ClientAddr);
  if (!local) return {};
  return local->Send(asio::buffer(reply.data.data(), reply.data.size()));
}

}  // namespace vexil
