#include "tunstack/tun/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/log.h"
#include "tunstack/tun/errors.h"

extern char** environ;

namespace tun {
namespace {

constexpr std::size_t kMaxOutput = 4096;  // what is kept of a program's output

std::error_code SystemError(int e) { return {e, std::system_category()}; }

std::error_code Spawn(const std::vector<std::string>& argv, int output_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  // Nothing else goes with it: a socket the program kept would stay open (and registered with
  // the loops' epoll, since Asio removes most sockets from it only by closing them) until the
  // program ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? std::error_code{} : SystemError(rc);
}

// Reaps the program, which has closed its output and so is ending or has ended.
platform::Task<std::error_code> Reap(pid_t pid, int& status) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return std::error_code{};
    if (r < 0 && errno != EINTR) co_return SystemError(errno);
    timer.expires_after(pause);
    co_await timer.async_wait(platform::use_tuple);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace

platform::Task<std::error_code> RunCommandOutput(std::vector<std::string> argv, std::string& output) {
  output.clear();
  if (argv.empty()) co_return SystemError(EINVAL);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) co_return SystemError(errno);
  pid_t pid = -1;
  std::error_code spawn_ec = Spawn(argv, fds[1], pid);
  ::close(fds[1]);
  if (spawn_ec) {
    ::close(fds[0]);
    co_return spawn_ec;
  }

  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fds[0]);
  std::string text;
  char buf[512];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), platform::use_tuple);
    text.append(buf, std::min(n, kMaxOutput - std::min(kMaxOutput, text.size())));
    if (ec) break;  // end of file: the program has closed its output
  }
  output = std::move(text);
  int status = 0;
  if (auto ec = co_await Reap(pid, status)) co_return ec;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) co_return std::error_code{};
  if (WIFSIGNALED(status)) co_return Error(Errc::kSignal, static_cast<std::uint32_t>(WTERMSIG(status)));
  co_return Error(Errc::kExitStatus, static_cast<std::uint32_t>(WEXITSTATUS(status)));
}

platform::Task<std::error_code> RunCommand(std::vector<std::string> argv) {
  std::string text;
  std::error_code ec = co_await RunCommandOutput(argv, text);
  if (ec) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) platform::Log(Joined(argv) + ": " + text);
  }
  co_return ec;
}

}  // namespace tun
