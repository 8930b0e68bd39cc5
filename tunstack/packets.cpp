/*
 * Copies raw packets into pooled records and resets those records for reuse. A copy is held first
 * and parsed second, from the record's own bytes, so the caller's buffer may be reused afterwards.
 * Dropping a handle runs the matching Recycle before the record goes idle.
 */
#include "tunstack/packets.h"

#include <cstring>

namespace tunstack {

void PacketStorage::Hold(std::span<const std::uint8_t> raw) {
  // The old storage goes first, so `raw` must not be a view into this same record.
  ClearStorage();
  std::uint8_t* at;
  if (raw.size() <= kMTU) {
    mtuBuf = newBuffer();
    at = mtuBuf->data();
  } else {
    own.resize(raw.size());
    at = own.data();
  }
  // An empty span may carry a null pointer, which memcpy must not be given.
  if (!raw.empty()) std::memcpy(at, raw.data(), raw.size());
  wire = {at, raw.size()};
}

void PacketStorage::ClearStorage() {
  mtuBuf.reset();
  own = {};
  wire = {};
}

void Recycle(ipPacket& p) {
  p.ClearStorage();
  p.ip.Reset();
}

void Recycle(tcpPacket& p) {
  p.ClearStorage();
  p.ip.Reset();
  p.tcp.Reset();
}

void Recycle(udpPacket& p) {
  p.ClearStorage();
  p.ip.Reset();
  p.udp.Reset();
}

IPPacketPtr newIPPacket() { return support::TakePooled<ipPacket>(); }
TCPPacketPtr newTCPPacket() { return support::TakePooled<tcpPacket>(); }
UDPPacketPtr newUDPPacket() { return support::TakePooled<udpPacket>(); }

std::span<const std::uint8_t> WireOf(const OutPacket& p) {
  return std::visit([](const auto& ptr) { return std::span<const std::uint8_t>(ptr->wire); }, p);
}

namespace {

template <typename Record, typename Transport>
support::PooledPtr<Record> CopyParsed(std::span<const std::uint8_t> raw, Transport Record::*transport,
                                      std::error_code (*parse)(packet::Bytes, Transport&)) {
  auto p = support::TakePooled<Record>();
  p->Hold(raw);
  // The transport parser needs the ip.Payload that ParseIPv4 sets, hence the order. On failure,
  // dropping `p` recycles the record.
  if (packet::ParseIPv4(p->wire, p->ip) || parse(p->ip.Payload, (*p).*transport)) return nullptr;
  return p;
}

}  // namespace

TCPPacketPtr copyTCPPacket(std::span<const std::uint8_t> raw) {
  return CopyParsed(raw, &tcpPacket::tcp, &packet::ParseTCP);
}

UDPPacketPtr copyUDPPacket(std::span<const std::uint8_t> raw) {
  return CopyParsed(raw, &udpPacket::udp, &packet::ParseUDP);
}

}  // namespace tunstack
