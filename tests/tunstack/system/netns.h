#pragma once
// A network namespace that a test creates for itself and enters with the calling thread: the
// TUN device, the sockets and the `ip` commands of the test then live only inside it. Creation
// failures throw, so a test that cannot get its namespace fails loudly instead of skipping.
// The thread returns to its own namespace and the namespace is deleted on destruction.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace systemtest {

// Runs a program found on the search path and returns its exit status (-1 if it could not run).
inline int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TestNetns {
 public:
  TestNetns() {
    static std::atomic<int> counter{0};
    name_ = "vexil-tun-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (RunProgram({"ip", "netns", "add", name_}) != 0) {
      throw std::runtime_error("cannot create network namespace " + name_ + " (root and iproute2 are needed)");
    }
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      std::string error = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      Remove();
      throw std::runtime_error("cannot enter network namespace " + name_ + ": " + error);
    }
    ::close(fd);
  }
  ~TestNetns() { Remove(); }
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  const std::string& name() const { return name_; }

 private:
  void Remove() {
    if (original_ >= 0) {
      ::setns(original_, CLONE_NEWNET);
      ::close(original_);
      original_ = -1;
    }
    RunProgram({"ip", "netns", "del", name_});
  }

  std::string name_;
  int original_ = -1;
};

}  // namespace systemtest
