// Running a configuration program without blocking the loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_task.h"
#include "tunstack/tun/errors.h"
#include "tunstack/tun/run_command.h"

namespace {

TEST(RunCommand, ReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"true"}, ""},
      {{"false"}, "exit status 1"},
      {{"sh", "-c", "echo some output; exit 3"}, "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "signal: 15"},
#ifdef VEXIL_UNDER_EMULATOR
      // qemu-user runs posix_spawn's vfork as a plain fork, so a failed exec comes back as
      // the child's exit status instead of the spawn's error.
      {{"vexil-no-such-program"}, "exit status 127"},
#else
      {{"vexil-no-such-program"}, "No such file or directory"},
#endif
  };
  for (const auto& c : cases) {
    std::error_code ec = testsupport::RunTask(tun::RunCommand(c.argv));
    EXPECT_EQ(ec ? ec.message() : "", c.error) << c.argv.back();
  }
}

TEST(RunCommand, TheLoopRunsOnWhileTheProgramDoes) {
  asio::io_context io;
  bool ticked_before_end = false;
  bool ended = false;
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    std::vector<std::string> argv = {"sleep", "0.2"};
    co_await tun::RunCommand(argv);
    ended = true;
  }, asio::detached);
  asio::co_spawn(io, [&]() -> platform::Task<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await t.async_wait(platform::use_tuple);
    ticked_before_end = !ended;
  }, asio::detached);
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(ticked_before_end);
}

// The program gets its standard input, output and error, and none of the descriptors of the
// process that runs it (its sockets are not all close-on-exec).
TEST(RunCommand, TheProgramInheritsNoOtherDescriptor) {
  int inheritable = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(inheritable, 3);
  std::string output;
  std::vector<std::string> argv = {"sh", "-c", "ls /proc/$$/fd"};
  std::error_code ec = testsupport::RunTask(tun::RunCommandOutput(argv, output));
  ::close(inheritable);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(output, "0\n1\n2\n");
}

}  // namespace
