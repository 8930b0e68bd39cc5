// Running a configuration program without blocking the loop.
#include <gtest/gtest.h>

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

}  // namespace
