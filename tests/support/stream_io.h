#pragma once
// Blocking stream helpers for tests that drive sockets from the test thread.
#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace testsupport {

// Sends all of `data`; false when the connection fails first.
inline bool SendAll(int fd, const char* data, std::size_t size) {
  for (std::size_t sent = 0; sent < size;) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}
inline bool SendAll(int fd, const std::string& data) { return SendAll(fd, data.data(), data.size()); }

// Everything up to the end of the stream (or a failure, or the socket's receive time-out).
inline std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return out;
    out.append(buf, std::size_t(got));
  }
}

}  // namespace testsupport
