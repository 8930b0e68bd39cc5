#include "tunstack/packets.h"

#include <cstring>

#include "tunstack/support/pool.h"

namespace tunstack {
namespace {

constexpr std::size_t kMaxIdlePackets = 4096;

template <typename T>
support::Pool<T>& PoolOf() {
  static auto* pool = new support::Pool<T>(kMaxIdlePackets);  // outlives every task
  return *pool;
}

template <typename T, typename Release>
std::unique_ptr<T, Release> Take() {
  return std::unique_ptr<T, Release>(PoolOf<T>().Take().release());
}

template <typename T>
void GiveBack(T* p) {
  p->ClearStorage();
  p->ip.Reset();
  PoolOf<T>().Give(std::unique_ptr<T>(p));
}

}  // namespace

void PacketStorage::Hold(std::span<const std::uint8_t> raw) {
  ClearStorage();
  std::uint8_t* at;
  if (raw.size() <= kMTU) {
    mtuBuf = newBuffer();
    at = mtuBuf->data();
  } else {
    own.resize(raw.size());
    at = own.data();
  }
  if (!raw.empty()) std::memcpy(at, raw.data(), raw.size());
  wire = {at, raw.size()};
}

void PacketStorage::ClearStorage() {
  mtuBuf.reset();
  own = {};
  wire = {};
}

void ReleaseIPPacketFn::operator()(ipPacket* p) const { GiveBack(p); }

void ReleaseTCPPacketFn::operator()(tcpPacket* p) const {
  p->tcp.Reset();
  GiveBack(p);
}

void ReleaseUDPPacketFn::operator()(udpPacket* p) const {
  p->udp.Reset();
  GiveBack(p);
}

IPPacketPtr newIPPacket() { return Take<ipPacket, ReleaseIPPacketFn>(); }
TCPPacketPtr newTCPPacket() { return Take<tcpPacket, ReleaseTCPPacketFn>(); }
UDPPacketPtr newUDPPacket() { return Take<udpPacket, ReleaseUDPPacketFn>(); }

std::span<const std::uint8_t> WireOf(const OutPacket& p) {
  return std::visit([](const auto& ptr) { return std::span<const std::uint8_t>(ptr->wire); }, p);
}

TCPPacketPtr copyTCPPacket(std::span<const std::uint8_t> raw) {
  TCPPacketPtr p = newTCPPacket();
  p->Hold(raw);
  if (packet::ParseIPv4(p->wire, p->ip) || packet::ParseTCP(p->ip.Payload, p->tcp)) return nullptr;
  return p;
}

}  // namespace tunstack
