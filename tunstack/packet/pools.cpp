#include "tunstack/packet/pools.h"

#include "tunstack/support/pool.h"

namespace packet {
namespace {

// Enough idle records for the packets in flight between the reader, the flows and the writer.
constexpr std::size_t kMaxIdle = 4096;

// Never destroyed: records may be handed back by tasks that outlive static destruction.
template <typename T>
tunstack::support::Pool<T>& PoolOf() {
  static auto* pool = new tunstack::support::Pool<T>(kMaxIdle);
  return *pool;
}

template <typename T, typename Release>
std::unique_ptr<T, Release> Take() {
  std::unique_ptr<T> record = PoolOf<T>().Take();
  record->Reset();
  return std::unique_ptr<T, Release>(record.release());
}

}  // namespace

void ReleaseIPv4Fn::operator()(IPv4* ip) const {
  ip->Options.clear();
  ip->Padding = {};
  ip->Payload = {};
  ip->SrcIP = {};
  ip->DstIP = {};
  PoolOf<IPv4>().Give(std::unique_ptr<IPv4>(ip));
}

void ReleaseTCPFn::operator()(TCP* tcp) const {
  tcp->Options.clear();
  tcp->Padding = {};
  tcp->Payload = {};
  PoolOf<TCP>().Give(std::unique_ptr<TCP>(tcp));
}

void ReleaseUDPFn::operator()(UDP* udp) const {
  udp->Payload = {};
  PoolOf<UDP>().Give(std::unique_ptr<UDP>(udp));
}

IPv4Ptr NewIPv4() { return Take<IPv4, ReleaseIPv4Fn>(); }
TCPPtr NewTCP() { return Take<TCP, ReleaseTCPFn>(); }
UDPPtr NewUDP() { return Take<UDP, ReleaseUDPFn>(); }

}  // namespace packet
