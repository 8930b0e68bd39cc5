#pragma once
// A small HTTP origin server for end-to-end tests: answers every request with a fixed body and
// remembers the request heads it saw. Runs on 127.0.0.1 in threads of its own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class HttpOrigin {
 public:
  // `close_delimited`: answer without Content-Length and end the body by closing.
  explicit HttpOrigin(std::string body, bool close_delimited = false);
  ~HttpOrigin();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> heads() const;

 private:
  void Serve(int fd);

  std::string body_;
  bool close_delimited_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace e2e
