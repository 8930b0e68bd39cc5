#pragma once
// A port of 127.0.0.1 that is free for both TCP and UDP, for a server that a test starts on it.
//
// The port comes from outside the kernel's range of ephemeral ports: a port from that range,
// once this check has released it, can become the source port of any outgoing connection on
// the machine (tests running beside this one make thousands), and the server told to listen
// there would then fail to bind. Outside the range only another test's pick can collide: two
// tests running side by side may both find a port free before either has started its server
// on it, and the test whose server then fails to bind talks to the other test's server. So a
// port is also claimed, with a lock on a file of its own that this process holds until it
// ends; a port that another test process claimed is not picked.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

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

// Claims `port` for this process, for as long as it runs; false when another process (or an
// earlier pick of this one) holds it.
inline bool ClaimPort(std::uint16_t port) {
  static const char* const kClaims = "/tmp/vexil-test-ports";
  static std::once_flag made;
  std::call_once(made, [] {
    ::mkdir(kClaims, 01777);
    ::chmod(kClaims, 01777);  // whoever runs the tests next may claim there too
  });
  char path[64];
  std::snprintf(path, sizeof path, "%s/%u", kClaims, unsigned{port});
  // Read-only is enough for a lock, and opens a file another user made; a link planted in the
  // shared directory is not followed.
  int fd = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw std::runtime_error(std::string("cannot claim a test port: ") + path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock goes with the process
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
    if (ClaimPort(port) && PortBinds(SOCK_STREAM, port) && PortBinds(SOCK_DGRAM, port)) return port;
  }
  throw std::runtime_error("no port free for both TCP and UDP");
}

}  // namespace testsupport
