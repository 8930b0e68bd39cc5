#pragma once
// The packet records of the engine: a packet on its way to the device, or a private copy of one
// read from it. `wire` is a view into the pooled `mtuBuf` when the packet fits 1500 bytes, else
// into `own`. Records come from pools and go back when their handle is dropped, with their
// buffer; the writer drops them once written.
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "tunstack/buffers.h"
#include "tunstack/packet/ipv4.h"
#include "tunstack/packet/tcp.h"
#include "tunstack/packet/udp.h"
#include "tunstack/support/pool.h"

namespace tunstack {

struct PacketStorage {
  BufferPtr mtuBuf;
  std::vector<std::uint8_t> own;  // only for packets larger than 1500 bytes
  std::span<std::uint8_t> wire;

  // Copies `raw` into storage of this record and points `wire` at the copy.
  void Hold(std::span<const std::uint8_t> raw);
  void ClearStorage();
};

struct ipPacket : PacketStorage {
  packet::IPv4 ip;
};
struct tcpPacket : PacketStorage {
  packet::IPv4 ip;
  packet::TCP tcp;
};
struct udpPacket : PacketStorage {
  packet::IPv4 ip;
  packet::UDP udp;
};

// Reset the record and free its storage before it goes back to its pool.
void Recycle(ipPacket& p);
void Recycle(tcpPacket& p);
void Recycle(udpPacket& p);

using IPPacketPtr = support::PooledPtr<ipPacket>;
using TCPPacketPtr = support::PooledPtr<tcpPacket>;
using UDPPacketPtr = support::PooledPtr<udpPacket>;

// Zeroed records without storage.
IPPacketPtr newIPPacket();
TCPPacketPtr newTCPPacket();
UDPPacketPtr newUDPPacket();
inline void releaseIPPacket(IPPacketPtr& p) { p.reset(); }
inline void releaseTCPPacket(TCPPacketPtr& p) { p.reset(); }
inline void releaseUDPPacket(UDPPacketPtr& p) { p.reset(); }

// What the writer takes from the write queue.
using OutPacket = std::variant<IPPacketPtr, TCPPacketPtr, UDPPacketPtr>;
std::span<const std::uint8_t> WireOf(const OutPacket& p);

// A record that owns a copy of `raw` (one TCP segment or UDP datagram in IPv4), parsed again
// from the copy. Null when the copy does not parse.
TCPPacketPtr copyTCPPacket(std::span<const std::uint8_t> raw);
UDPPacketPtr copyUDPPacket(std::span<const std::uint8_t> raw);

}  // namespace tunstack
