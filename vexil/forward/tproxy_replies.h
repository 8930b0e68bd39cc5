#pragma once
// The replies of one transparent-proxy exchange. Each packet from the server is opened and its
// data written to the application from the address of the host that sent it, as the server
// names it: through a socket bound to that (foreign) address and connected to the
// application, one per host that answered. The kernel hands the application's later datagrams
// to such a host to that socket, so each one is read too, and what comes in goes through the
// exchange like any diverted datagram.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "vexil/seams/upstream_replies.h"

namespace vexil {

class TproxyReplies final : public UpstreamReplies {
 public:
  // Reads what the application sends through a reply socket, until the socket closes.
  using ServeLocal = std::function<void(platform::UdpConnPtr local,
                                        platform::udp::endpoint destination)>;

  TproxyReplies(std::shared_ptr<const Upstream> upstream, ServeLocal serve)
      : UpstreamReplies(std::move(upstream)), serve_(std::move(serve)) {}

  // The reply socket of the exchange's first destination, made when the exchange was.
  void Adopt(const platform::udp::endpoint& destination, platform::UdpConnPtr local);
  // Closes the reply sockets (the exchange has ended, or never opened).
  void CloseAll();

 private:
  // A reply whose sender names no IP address, or whose socket cannot be made, is dropped with
  // a log line; a failed write ends the exchange.
  std::error_code Deliver(const platform::UDPExchange& exchange,
                          const OpenedPacket& reply) override;
  void Finished(const platform::UDPExchange&) override { CloseAll(); }
  // The reply socket for `from`, made when there is none yet; null when it cannot be made.
  platform::UdpConnPtr LocalFor(asio::any_io_executor ex, const platform::udp::endpoint& from,
                                const platform::udp::endpoint& application);

  ServeLocal serve_;
  std::mutex mutex_;
  // One per host that answered, the oldest closed first beyond ExchangeTable::kMaxPeers.
  std::map<platform::udp::endpoint, platform::UdpConnPtr> locals_;
  std::vector<platform::udp::endpoint> order_;
};

}  // namespace vexil
