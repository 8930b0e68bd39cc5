#pragma once
// Support for end-to-end tests that run a real program: start it with arguments, capture its
// standard output and standard error in files, wait for it with a time-out, and kill it when the
// test is done; plus the port helpers such tests need (a free port, waiting for a port to
// accept, holding a port taken, one request/response exchange over TCP).
//
// Header-only, plain POSIX, no test framework inside: failures to set things up throw
// std::runtime_error, which GoogleTest reports as a failed test.
//
//   e2e::Process server(VEXIL_BINARY, {"server", "-l", "127.0.0.1:" + std::to_string(port), ...});
//   ASSERT_TRUE(e2e::WaitForTCPPort(port, std::chrono::seconds(10))) << server.Stderr();
//   ...
//   std::optional<int> status = server.Wait(std::chrono::seconds(5));  // nullopt: still running
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/programs.h"
#include "tests/support/free_port.h"

extern char** environ;

namespace e2e {

// ---------------------------------------------------------------------------------------------
// Processes

class Process {
 public:
  // Starts `binary` with `args` (argv[0] is the binary itself) in this process's environment
  // plus `env` ("NAME=value" each, replacing a variable of the same name). Standard input is
  // /dev/null; standard output and standard error go to files in a fresh temporary directory.
  Process(const std::string& binary, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
    char dir_template[] = "/tmp/vexil-e2e-XXXXXX";
    if (!::mkdtemp(dir_template)) Fail("mkdtemp");
    dir_ = dir_template;
    stdout_path_ = dir_ / "stdout";
    stderr_path_ = dir_ / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = MergedEnv(env);
    std::vector<char*> envp;
    for (auto& var : env_strings) envp.push_back(var.data());
    envp.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      errno = rc;
      Fail("posix_spawn " + binary);
    }
  }

  // Kills the process if it still runs, reaps it and removes the output files.
  ~Process() {
    Kill(SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits up to `timeout` for the process to end. Returns its exit status (128 + the signal
  // number when a signal ended it), or nullopt while it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (Reap(WNOHANG)) return status_;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool Running() { return !Reap(WNOHANG); }

  // Sends `signal` if the process still runs; for SIGKILL also waits for it to end.
  void Kill(int signal = SIGKILL) {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, signal);
    if (signal == SIGKILL) Reap(0);
  }

  // What the process wrote so far.
  std::string Stdout() const { return ReadAll(stdout_path_); }
  std::string Stderr() const { return ReadAll(stderr_path_); }

  // Waits until standard error (or output) holds `text` (`times` times over); false when
  // `timeout` passes first.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout,
                     std::size_t times = 1) const {
    return WaitFor([&] { return Occurrences(Stderr(), text) >= times; }, timeout);
  }
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return Stdout().find(text) != std::string::npos; }, timeout);
  }

 private:
  static std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    auto name_of = [](const std::string& var) { return var.substr(0, var.find('=') + 1); };
    for (char** var = environ; *var; ++var) {
      std::string name = name_of(*var);
      bool replaced = false;
      for (const auto& e : extra) replaced = replaced || name_of(e) == name;
      if (!replaced) out.emplace_back(*var);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  static std::size_t Occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
      ++count;
    return count;
  }

  static std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  template <typename Check>
  static bool WaitFor(Check check, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (check()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // True once the process has ended and its status is known.
  bool Reap(int flags) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, flags);
    if (r != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  [[noreturn]] static void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_, stdout_path_, stderr_path_;
};

// Runs a program to its end: its exit status (nullopt when it did not end within `timeout`,
// and was killed) and everything it wrote.
struct Finished {
  std::optional<int> status;
  std::string out;
  std::string err;
};
inline Finished RunToEnd(const std::string& binary, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Process p(binary, args);
  Finished f;
  f.status = p.Wait(timeout);
  if (!f.status) p.Kill();
  f.out = p.Stdout();
  f.err = p.Stderr();
  return f;
}

// ---------------------------------------------------------------------------------------------
// Ports (all on 127.0.0.1)

// A socket bound to 127.0.0.1:port (0 lets the kernel pick), closed on destruction. With
// listen = true a TCP socket also listens. Holding one keeps the port taken for that protocol.
class BoundSocket {
 public:
  BoundSocket(int type, std::uint16_t port, bool listen = false) {
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr = Loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listen && ::listen(fd_, 16) != 0)) {
      std::string error = std::strerror(errno);
      ::close(fd_);
      throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port) + ": " + error);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~BoundSocket() { ::close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 that is free for both TCP and UDP at the time of the call, from outside
// the ephemeral range (see free_port.h).
inline std::uint16_t FreePort() { return testsupport::FreeTcpUdpPort(); }

// Holds `port` taken for TCP (listening) until destroyed.
inline BoundSocket TakeTCPPort(std::uint16_t port) { return BoundSocket(SOCK_STREAM, port, true); }

// A TCP connection to 127.0.0.1:port, or -1; `timeout` bounds the connect and every later
// receive and send on the descriptor.
inline int ConnectTCP(std::uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr = BoundSocket::Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until 127.0.0.1:port accepts a TCP connection; false when `timeout` passes first.
inline bool WaitForTCPPort(std::uint16_t port,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ConnectTCP(port, std::chrono::seconds(1));
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Starts a program that serves on 127.0.0.1:port and waits until that port accepts; throws with
// what the program wrote when it does not.
inline std::unique_ptr<Process> StartServing(const std::string& binary,
                                             const std::vector<std::string>& args,
                                             std::uint16_t port) {
  auto p = std::make_unique<Process>(binary, args);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // One connection that succeeds, no more: servers may log the probe's empty stream.
  while (!WaitForTCPPort(port, std::chrono::milliseconds(100))) {
    if (!p->Running() || std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(binary + " does not listen on port " + std::to_string(port) +
                               ": " + p->Stderr() + p->Stdout());
    }
  }
  return p;
}

// Sends `request` to 127.0.0.1:port and returns everything received until the peer closes
// (or `timeout` passes between two receives). nullopt when the connection cannot be made.
inline std::optional<std::string> Exchange(
    std::uint16_t port, const std::string& request,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  int fd = ConnectTCP(port, timeout);
  if (fd < 0) return std::nullopt;
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// An HTTP/1.1 GET of `path` from 127.0.0.1:port, the whole response (status line, headers,
// body) as received.
inline std::optional<std::string> HttpGet(
    std::uint16_t port, const std::string& path,
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                  timeout);
}

}  // namespace e2e
