#pragma once
// Network namespaces that a shell script builds for one test (tproxy_hosts.sh, vpn_hosts.sh):
// built on construction (fails loudly when it cannot), deleted on destruction whatever the test
// did, with names of their own for each run. Programs and threads run inside them through
// Start and In.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

class ScriptedHosts {
 public:
  // Runs `script up PREFIX up_args...`, with PREFIX made of `stem`, this process's id and a
  // counter. `needs` tells what the script needs, for the error when it fails.
  ScriptedHosts(const std::string& script, const std::string& stem,
                const std::vector<std::string>& up_args, const std::string& needs)
      : script_(std::string(VEXIL_SOURCE_DIR "/tests/e2e/support/") + script) {
    static std::atomic<int> counter{0};
    prefix_ = stem + std::to_string(::getpid()) + "n" + std::to_string(counter++);
    if (Run("up", up_args) != 0) {
      Run("down");
      throw std::runtime_error("cannot build the namespaces " + prefix_ + "-* (" + needs + ")");
    }
  }
  ~ScriptedHosts() { Run("down"); }
  ScriptedHosts(const ScriptedHosts&) = delete;
  ScriptedHosts& operator=(const ScriptedHosts&) = delete;

  const std::string& Prefix() const { return prefix_; }

  // Runs `script action PREFIX args...`; its exit status.
  int Run(const std::string& action, const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv{"bash", script_, action, prefix_};
    argv.insert(argv.end(), args.begin(), args.end());
    return systemtest::RunProgram(argv);
  }

  // Starts a program inside namespace `ns` (`ip netns exec` replaces itself by the program,
  // so the process is the program's).
  static std::unique_ptr<Process> Start(const std::string& ns, std::vector<std::string> args,
                                        const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns});
    return std::make_unique<Process>("/usr/bin/env", args, env);
  }

  // Runs `fn` on a thread inside namespace `ns`: the sockets it opens belong there, and stay
  // there when other threads use them; threads that `fn` starts are inside it too.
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

  // Waits until ip:port accepts TCP inside namespace `ns`, where `process` should be serving;
  // throws with what it wrote when it does not within 10 seconds.
  static void WaitListening(const std::string& ns, const std::string& ip, std::uint16_t port,
                            Process& process) {
    bool up = false;
    for (int i = 0; i < 100 && !up && process.Running(); ++i) {
      In(ns, [&] { up = Connects(ip, port); });
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
      throw std::runtime_error("nothing listens on " + ip + ":" + std::to_string(port) + ": " +
                               process.Stderr());
    }
  }

 private:
  static bool Connects(const std::string& ip, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
  }

  std::string script_;
  std::string prefix_;
};

}  // namespace e2e
