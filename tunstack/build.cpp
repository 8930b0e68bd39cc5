/*
 * Lays out outgoing IPv4 packets from the end of a buffer towards its start, so that the payload
 * is placed once and each header lands directly before what it covers. The transport checksum is
 * taken over a pseudo-header that sits where the IPv4 header will go, so the IPv4 header is
 * written last. Packets keep views into their own buffers, with wire as the finished bytes. UDP
 * payloads too long for one packet continue in genFragments, which shares the first packet's
 * identification.
 */
#include "tunstack/build.h"

#include <algorithm>
#include <cstring>

#include "tunstack/errors.h"

namespace tunstack {
namespace {

constexpr std::size_t kFragmentData = kMTU - packet::kIPv4MinHeader;  // 1480
// Fragment offsets count 8-byte units; 1480 divides evenly, so consecutive fragments leave no gap.
constexpr std::uint32_t kFragmentStep = kFragmentData / 8;           // 185
// The largest value of the 13-bit offset field.
constexpr std::uint32_t kMaxFragOffset = 0x1FFF;
constexpr std::size_t kUDPInOnePacket = kMTU - packet::kIPv4MinHeader - packet::kUDPHeader;  // 1472

// The header of a packet the engine sends from `from` to `to`, with an identification of its own.
void outgoingHeader(packet::IPv4& ip, const packet::IPv4Address& from, const packet::IPv4Address& to,
                    packet::IPProtocol protocol) {
  ip.Version = 4;
  ip.Id = packet::NextIPID();
  ip.SrcIP = from;
  ip.DstIP = to;
  ip.TTL = 64;
  ip.Protocol = protocol;
}

}  // namespace

// With a 100-byte payload and two 20-byte headers, the payload starts at 1400, the TCP header at
// 1380 and the IPv4 header at 1360. At a total of exactly 1500 the IPv4 header starts at 0.
std::error_code packTCP(tcpPacket& p) {
  std::span<const std::uint8_t> payload = p.tcp.Payload;
  std::size_t tcp_len = static_cast<std::size_t>(p.tcp.HeaderLength());
  std::size_t ip_len = static_cast<std::size_t>(p.ip.HeaderLength());
  std::size_t total = ip_len + tcp_len + payload.size();
  if (total > kLargestTCPPacket) {
    return Error(Errc::kSegmentTooLarge, static_cast<std::uint32_t>(std::min<std::size_t>(total, 0x3FFFF)));
  }

  // The payload may live in the packet's own buffer: keep that alive until it is copied.
  std::vector<std::uint8_t> previous = std::move(p.own);
  BufferPtr previousMtu;
  std::size_t room = kMTU;
  if (total <= kMTU) {
    if (!p.mtuBuf) p.mtuBuf = newBuffer();
  } else {
    // Moving the old pool buffer out keeps a payload inside it readable until the copy, and leaves
    // mtuBuf null, by which base below picks the packet's own storage.
    previousMtu = std::move(p.mtuBuf);
    p.own.resize(total);
    room = total;
  }
  std::uint8_t* base = p.mtuBuf ? p.mtuBuf->data() : p.own.data();
  std::size_t payload_at = room - payload.size();
  std::size_t tcp_at = payload_at - tcp_len;
  std::size_t pseudo_at = tcp_at - packet::kPseudoHeaderSize;
  std::size_t ip_at = tcp_at - ip_len;
  // memmove: the payload may already sit in this buffer
  if (!payload.empty()) std::memmove(base + payload_at, payload.data(), payload.size());
  p.tcp.Payload = {base + payload_at, payload.size()};

  std::span<std::uint8_t> buf(base, room);
  // Fits 16 bits, because the total was limited to 65535 above.
  auto segment_len = static_cast<std::uint16_t>(tcp_len + payload.size());
  if (auto ec = p.ip.PseudoHeader(buf.subspan(pseudo_at, packet::kPseudoHeaderSize), packet::kProtocolTCP, segment_len)) return ec;
  // Pseudo-header, TCP header and payload are contiguous here, so one span reaching to the end of
  // the buffer covers the checksum.
  const packet::Bytes checksummed[] = {buf.subspan(pseudo_at)};
  if (auto ec = p.tcp.Serialize(buf.subspan(tcp_at, tcp_len), checksummed)) return ec;
  // Overwrites the pseudo-header, so it must come after the TCP checksum.
  if (auto ec = p.ip.Serialize(buf.subspan(ip_at, ip_len), segment_len)) return ec;
  p.ip.Payload = buf.subspan(tcp_at);
  p.wire = buf.subspan(ip_at);
  return {};
}

TCPPacketPtr rst(const packet::IPv4Address& src, const packet::IPv4Address& dst, std::uint16_t srcPort,
                 std::uint16_t dstPort, std::uint32_t seq, std::uint32_t ack, std::size_t payloadLen) {
  TCPPacketPtr p = newTCPPacket();
  outgoingHeader(p->ip, dst, src, packet::kProtocolTCP);
  p->tcp.SrcPort = dstPort;
  p->tcp.DstPort = srcPort;
  p->tcp.Window = 65535;
  p->tcp.RST = true;
  p->tcp.ACK = true;
  // Acknowledges what the segment occupied, counting an empty one as a single number, as a SYN
  // does: seq 1000 gives 1001 without payload and 1200 with 200 bytes. The 32-bit sum wraps as
  // sequence numbers do.
  p->tcp.Ack = seq + static_cast<std::uint32_t>(payloadLen == 0 ? 1 : payloadLen);
  p->tcp.Seq = ack;  // 0 when the segment acknowledged nothing
  packTCP(*p);       // a bare header always fits
  return p;
}

TCPPacketPtr rstByPacket(const tcpPacket& p) {
  return rst(p.ip.SrcIP, p.ip.DstIP, p.tcp.SrcPort, p.tcp.DstPort, p.tcp.Seq, p.tcp.Ack, p.tcp.Payload.size());
}

std::vector<OutPacket> UDPResponse::TakePackets() {
  std::vector<OutPacket> out;
  out.reserve(1 + fragments.size());
  if (packet) out.emplace_back(std::move(packet));
  for (auto& f : fragments) out.emplace_back(std::move(f));
  // Drops the moved-from elements so that a later call does not return them.
  fragments.clear();
  return out;
}

// The local side is the application, so it becomes the destination. A 3000-byte payload gives a
// first packet with 1472 bytes, then fragments of 1480 bytes at offset 185 and 48 bytes at offset
// 370; the last has more-fragments clear.
std::error_code responsePacket(const packet::IPv4Address& localIP, const packet::IPv4Address& remoteIP,
                               std::uint16_t localPort, std::uint16_t remotePort,
                               std::span<const std::uint8_t> payload, UDPResponse& out) {
  if (payload.size() > kMaxUDPPayload) {
    return Error(Errc::kDatagramTooLarge, static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), 0x3FFFF)));
  }
  UDPPacketPtr p = newUDPPacket();
  outgoingHeader(p->ip, remoteIP, localIP, packet::kProtocolUDP);
  p->udp.SrcPort = remotePort;
  p->udp.DstPort = localPort;
  p->udp.Payload = payload;  // the whole payload: the header's length and checksum cover it all

  const bool fragmented = payload.size() > kUDPInOnePacket;
  if (fragmented) p->ip.Flags = packet::kFlagMoreFragments;
  const std::size_t here = fragmented ? kUDPInOnePacket : payload.size();
  p->mtuBuf = newBuffer();
  std::span<std::uint8_t> buf(p->mtuBuf->data(), kMTU);
  const std::size_t payload_at = kMTU - here;
  const std::size_t udp_at = payload_at - packet::kUDPHeader;
  const std::size_t pseudo_at = udp_at - packet::kPseudoHeaderSize;
  const std::size_t ip_at = udp_at - packet::kIPv4MinHeader;

  // At most 8 + 65507 = 65515, so it fits 16 bits.
  auto datagram_len = static_cast<std::uint16_t>(packet::kUDPHeader + payload.size());
  if (auto ec = p->ip.PseudoHeader(buf.subspan(pseudo_at, packet::kPseudoHeaderSize), packet::kProtocolUDP, datagram_len)) return ec;
  // Two spans, because the checksum covers the caller's whole payload while this buffer receives
  // only its first part.
  const packet::Bytes checksummed[] = {buf.subspan(pseudo_at, packet::kPseudoHeaderSize + packet::kUDPHeader), payload};
  if (auto ec = p->udp.Serialize(buf.subspan(udp_at, packet::kUDPHeader), checksummed)) return ec;
  if (here) std::memcpy(buf.data() + payload_at, payload.data(), here);
  // Unlike the UDP length, the IPv4 length counts only what this packet carries.
  if (auto ec = p->ip.Serialize(buf.subspan(ip_at, packet::kIPv4MinHeader), packet::kUDPHeader + here)) return ec;
  // From here the packet views its own copy and no longer depends on the caller's memory.
  p->udp.Payload = buf.subspan(payload_at);
  p->ip.Payload = buf.subspan(udp_at);
  p->wire = buf.subspan(ip_at);

  out.fragments.clear();
  if (fragmented) {
    if (auto ec = genFragments(p->ip, kFragmentStep, payload.subspan(kUDPInOnePacket), out.fragments)) return ec;
  }
  // Set last, so an error leaves the previous packet in place.
  out.packet = std::move(p);
  return {};
}

std::error_code genFragments(const packet::IPv4& ip, std::uint16_t offset,
                             std::span<const std::uint8_t> data, std::vector<IPPacketPtr>& out) {
  // Held in 32 bits so that stepping past the field's limit is seen by the check instead of
  // wrapping. The largest UDP payload leaves 64035 bytes, or 44 fragments, the last at offset
  // 8140, below the limit of 8191.
  std::uint32_t at = offset;
  std::size_t pos = 0;
  // The body runs once even for empty data, giving one fragment without payload.
  do {
    if (at > kMaxFragOffset) return Error(Errc::kFragmentOffset, at);
    std::size_t n = std::min(data.size() - pos, kFragmentData);
    bool more = data.size() - pos > kFragmentData;
    IPPacketPtr p = newIPPacket();
    p->ip.Version = 4;
    // The receiver groups fragments by identification, addresses and protocol, so these must match
    // the first packet's.
    p->ip.Id = ip.Id;
    p->ip.TTL = ip.TTL;
    p->ip.Protocol = ip.Protocol;
    p->ip.SrcIP = ip.SrcIP;
    p->ip.DstIP = ip.DstIP;
    p->ip.FragOffset = static_cast<std::uint16_t>(at);
    p->ip.Flags = more ? packet::kFlagMoreFragments : 0;

    p->mtuBuf = newBuffer();
    std::span<std::uint8_t> buf(p->mtuBuf->data(), kMTU);
    std::size_t data_at = kMTU - n;
    if (n) std::memcpy(buf.data() + data_at, data.data() + pos, n);
    std::size_t ip_at = data_at - packet::kIPv4MinHeader;
    if (auto ec = p->ip.Serialize(buf.subspan(ip_at, packet::kIPv4MinHeader), n)) return ec;
    p->ip.Payload = buf.subspan(data_at);
    p->wire = buf.subspan(ip_at);
    out.push_back(std::move(p));
    pos += n;
    at += kFragmentStep;
  } while (pos < data.size());
  return {};
}

}  // namespace tunstack
