#pragma once
// IPv4 packets built byte by byte for the VPN engine's tests, so that any field can be wrong,
// and a writer that puts them into a TUN device's transmit path: the engine reads them as if
// the kernel had routed them there, with no check by the kernel on the way (a packet socket).
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/tunstack/packet_bytes.h"

namespace e2e {

using packettest::Bytes;
using packettest::Put16;

// The Internet checksum (RFC 1071) of `data`, continuing from `sum`.
inline std::uint32_t ChecksumAdd(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += std::uint32_t(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += std::uint32_t(data[size - 1] << 8);
  return sum;
}
inline std::uint16_t ChecksumFold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

inline std::array<std::uint8_t, 4> IPv4(const char* text) {
  std::array<std::uint8_t, 4> a{};
  if (::inet_pton(AF_INET, text, a.data()) != 1) throw std::invalid_argument(text);
  return a;
}

struct IPv4Header {
  const char* src = "10.9.9.2";
  const char* dst = "198.51.100.10";
  std::uint8_t protocol = 6;
  std::uint16_t id = 1;
  bool more_fragments = false;
  std::uint16_t offset = 0;  // in units of 8 bytes
};

// A 20-byte header with a correct checksum and total length, then `payload`.
inline Bytes IPv4Packet(const IPv4Header& h, const Bytes& payload) {
  Bytes b(20, 0);
  b[0] = 0x45;
  Put16(b, 2, static_cast<std::uint16_t>(20 + payload.size()));
  Put16(b, 4, h.id);
  Put16(b, 6, static_cast<std::uint16_t>((h.more_fragments ? 0x2000 : 0) | h.offset));
  b[8] = 64;
  b[9] = h.protocol;
  auto src = IPv4(h.src), dst = IPv4(h.dst);
  std::copy(src.begin(), src.end(), b.begin() + 12);
  std::copy(dst.begin(), dst.end(), b.begin() + 16);
  Put16(b, 10, ChecksumFold(ChecksumAdd(0, b.data(), 20)));
  for (std::uint8_t c : payload) b.push_back(c);  // not insert: g++ 12 warns wrongly in Release
  return b;
}

// The checksum of a TCP or UDP `segment` (its checksum field zero) under the pseudo-header.
inline std::uint16_t TransportChecksum(const IPv4Header& h, const Bytes& segment) {
  Bytes pseudo(12, 0);
  auto src = IPv4(h.src), dst = IPv4(h.dst);
  std::copy(src.begin(), src.end(), pseudo.begin());
  std::copy(dst.begin(), dst.end(), pseudo.begin() + 4);
  pseudo[9] = h.protocol;
  Put16(pseudo, 10, static_cast<std::uint16_t>(segment.size()));
  return ChecksumFold(ChecksumAdd(ChecksumAdd(0, pseudo.data(), 12), segment.data(), segment.size()));
}

inline constexpr std::uint8_t kSyn = 0x02;

// A TCP segment (20-byte header) with a correct checksum.
inline Bytes TCPSegment(const IPv4Header& h, std::uint16_t src_port, std::uint16_t dst_port,
                        std::uint32_t seq, std::uint8_t flags, const Bytes& payload = {}) {
  Bytes b(20, 0);
  Put16(b, 0, src_port);
  Put16(b, 2, dst_port);
  Put16(b, 4, static_cast<std::uint16_t>(seq >> 16));
  Put16(b, 6, static_cast<std::uint16_t>(seq));
  b[12] = 5 << 4;
  b[13] = flags;
  Put16(b, 14, 65535);
  for (std::uint8_t c : payload) b.push_back(c);  // not insert: g++ 12 warns wrongly in Release
  Put16(b, 16, TransportChecksum(h, b));
  return b;
}

// A UDP datagram with a correct checksum.
inline Bytes UDPDatagram(const IPv4Header& h, std::uint16_t src_port, std::uint16_t dst_port,
                         const Bytes& payload) {
  Bytes b(8, 0);
  Put16(b, 0, src_port);
  Put16(b, 2, dst_port);
  Put16(b, 4, static_cast<std::uint16_t>(8 + payload.size()));
  for (std::uint8_t c : payload) b.push_back(c);  // not insert: g++ 12 warns wrongly in Release
  Put16(b, 6, TransportChecksum(h, b));
  return b;
}

// Writes packets out of a network device (made in the calling thread's namespace), unchanged.
class PacketWriter {
 public:
  explicit PacketWriter(const std::string& device)
      : fd_(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP))) {
    address_.sll_family = AF_PACKET;
    address_.sll_protocol = htons(ETH_P_IP);
    address_.sll_ifindex = static_cast<int>(::if_nametoindex(device.c_str()));
    if (fd_ < 0 || address_.sll_ifindex == 0) {
      std::string error = std::strerror(errno);
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot write packets out of " + device + ": " + error);
    }
  }
  ~PacketWriter() { ::close(fd_); }
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  // False when the device's queue is full (the packet is dropped, as the kernel would).
  bool Write(const Bytes& packet) {
    return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address_),
                    sizeof address_) == static_cast<ssize_t>(packet.size());
  }

 private:
  int fd_;
  sockaddr_ll address_{};
};

}  // namespace e2e
