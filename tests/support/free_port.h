#pragma once
// A port of 127.0.0.1 that is free for both TCP and UDP, for a server that a test starts on it.
//
// The port comes from outside the kernel's range of ephemeral ports: a port from that range,
// once this check has released it, can become the source port of any outgoing connection on
// the machine (tests running beside this one make thousands), and the server told to listen
// there would then fail to bind. Outside the range only another test's pick can collide.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

// Whether 127.0.0.1:port binds for `type` now (no SO_REUSEADDR: a port that a closing
// connection still holds counts as taken).
inline bool PortBinds(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

inline std::uint16_t FreeTcpUdpPort() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  // The wider of the two stretches beside the ephemeral range, above the well-known ports.
  constexpr int kLowest = 10000;
  int first = kLowest, last = low - 1;
  if (65535 - high > last - first) first = high + 1, last = 65535;
  if (last - first < 1000) throw std::runtime_error("no room beside the ephemeral port range");
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto port = static_cast<std::uint16_t>(pick(random));
    if (PortBinds(SOCK_STREAM, port) && PortBinds(SOCK_DGRAM, port)) return port;
  }
  throw std::runtime_error("no port free for both TCP and UDP");
}

}  // namespace testsupport
