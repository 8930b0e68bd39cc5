/*
 * One thread accepts connections and starts a further thread for each, which answers requests
 * until the connection ends. These threads wait in slices of 100 ms, so an idle one soon sees
 * stop_ and the destructor can join it. The recorded heads are shared with the test under mutex_.
 */
#include "tests/e2e/support/origin.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "tests/e2e/support/process.h"

namespace e2e {
namespace {
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 100) > 0;
}

// The request asks the server to close after its reply, as an HTTP/1.1 server then must.
bool AsksToClose(std::string head) {
  for (auto& ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // The line breaks on both sides make this match a whole header line, so the head must be passed
  // with its closing blank line.
  return head.find("\r\nconnection: close\r\n") != std::string::npos;
}
}  // namespace

HttpOrigin::HttpOrigin(std::string body, bool close_delimited)
    : body_(std::move(body)), close_delimited_(close_delimited) {
  BoundSocket probe(SOCK_STREAM, 0);
  // The duplicate keeps the bound socket open after `probe` closes its own descriptor.
  fd_ = ::dup(probe.fd());
  port_ = probe.port();
  ::listen(fd_, 64);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      if (!Readable(fd_)) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) sessions_.emplace_back([this, c] { Serve(c); });
    }
  });
}

HttpOrigin::~HttpOrigin() {
  stop_ = true;
  // The acceptor is joined first because it appends to sessions_, which the next loop walks.
  acceptor_.join();
  for (auto& t : sessions_) t.join();
  ::close(fd_);
}

std::vector<std::string> HttpOrigin::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void HttpOrigin::Serve(int fd) {
  std::string in;
  char buf[4096];
  while (!stop_) {
    std::size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      {
        // Recorded before the reply is sent, so a client that has its response finds its head in
        // heads().
        std::lock_guard lock(mutex_);
        heads_.push_back(in.substr(0, end + 4));
      }
      bool closing = close_delimited_ || AsksToClose(in.substr(0, end + 4));
      in.erase(0, end + 4);
      std::string response = "HTTP/1.1 200 OK\r\n";
      if (closing) response += "Connection: close\r\n";
      if (!close_delimited_) response += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
      response += "\r\n" + body_;
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
      if (closing) break;
      continue;
    }
    if (!Readable(fd)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, std::size_t(n));
  }
  ::close(fd);
}

}  // namespace e2e
