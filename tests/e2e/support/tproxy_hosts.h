#pragma once
// The three namespaces of tproxy_hosts.sh for a test: built on construction (fails loudly
// when it cannot: root, iproute2 and nftables are needed), deleted on destruction, whatever the
// test did. Each run has names of its own.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/support/process.h"
#include "tests/tunstack/system/netns.h"

namespace e2e {

class TproxyHosts {
 public:
  // The gateway diverts to `port`.
  explicit TproxyHosts(std::uint16_t port) {
    static std::atomic<int> counter{0};
    prefix_ = "vxtp" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
    if (systemtest::RunProgram({"bash", Script(), "up", prefix_, std::to_string(port)}) != 0) {
      Down();
      throw std::runtime_error("cannot build the namespaces " + prefix_ +
                               "-* (root, iproute2 and nftables are needed)");
    }
  }
  ~TproxyHosts() { Down(); }
  TproxyHosts(const TproxyHosts&) = delete;
  TproxyHosts& operator=(const TproxyHosts&) = delete;

  std::string App() const { return prefix_ + "-app"; }
  std::string Gateway() const { return prefix_ + "-gw"; }
  std::string Far() const { return prefix_ + "-far"; }

  // Starts a program inside namespace `ns` (`ip netns exec` replaces itself by the program,
  // so the process is the program's).
  static std::unique_ptr<Process> Start(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns});
    return std::make_unique<Process>("/usr/bin/env", args);
  }

  // Runs `fn` on a thread inside namespace `ns`: the sockets it opens belong there, and stay
  // there when other threads use them.
  static void In(const std::string& ns, const std::function<void()>& fn) {
    std::string error;
    std::thread thread([&] {
      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        error = "cannot enter " + ns + ": " + std::strerror(errno);
      } else {
        try {
          fn();
        } catch (const std::exception& e) {
          error = e.what();
        }
      }
      if (fd >= 0) ::close(fd);
    });
    thread.join();
    if (!error.empty()) throw std::runtime_error(error);
  }

 private:
  static std::string Script() { return VEXIL_SOURCE_DIR "/tests/e2e/support/tproxy_hosts.sh"; }
  void Down() { systemtest::RunProgram({"bash", Script(), "down", prefix_}); }

  std::string prefix_;
};

}  // namespace e2e
