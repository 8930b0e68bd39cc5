/*
 * Sends and recognises the datagram that wakes a blocked read of the device. Both sides share the
 * marker bytes, and the receiving side compares raw packet bytes at fixed IPv4 offsets. Sending is
 * best effort: a failed socket, bind, connect or send is not reported, so a caller must not count
 * on the marker arriving.
 */
#include "tunstack/tun/stop_marker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tun {
namespace {

constexpr std::array<std::uint8_t, 8> stopMarker = {2, 2, 2, 2, 2, 2, 2, 2};
constexpr std::size_t kMarkerPacketSize = 36;  // IPv4 and UDP headers and the marker

sockaddr_in SocketAddress(const packet::IPv4Address& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr, ip.data(), 4);
  return a;
}

}  // namespace

void sendStopMarker(const packet::IPv4Address& src, const packet::IPv4Address& dst) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local = SocketAddress(src, kStopMarkerPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Port 2222 is someone else's: any port of src will do, the reader does not look at it.
    local.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return;
    }
  }
  sockaddr_in remote = SocketAddress(dst, kStopMarkerPort);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    // MSG_DONTWAIT keeps the send from blocking the calling thread.
    [[maybe_unused]] ssize_t sent = ::send(fd, stopMarker.data(), stopMarker.size(), MSG_DONTWAIT);
  }
  ::close(fd);
}

bool isStopMarker(std::span<const std::uint8_t> pkt, const packet::IPv4Address& src,
                  const packet::IPv4Address& dst) {
  // This check must come first: the addresses are read up to byte 19, and the last comparison
  // steps back 8 bytes from the end. The minimum is 20 + 8 + 8 = 36.
  if (pkt.size() < kMarkerPacketSize) return false;
  if (pkt[0] >> 4 != 4 || pkt[9] != packet::kProtocolUDP) return false;
  if (!std::equal(src.begin(), src.end(), pkt.begin() + 12)) return false;
  if (!std::equal(dst.begin(), dst.end(), pkt.begin() + 16)) return false;
  return std::equal(stopMarker.begin(), stopMarker.end(), pkt.end() - stopMarker.size());
}

}  // namespace tun
