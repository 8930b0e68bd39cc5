/*
 * Tests how "address password" entries are split and how several instances run side by side until
 * one of them ends the run. Fake stands in for a real server: it records the pieces it was started
 * with, waits for a planned time and returns a planned result, so each test can decide which
 * instance finishes first.
 */
#include "cli/vexil/multi_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

#include "tests/support/run_task.h"
#include "vexil/errors.h"

namespace cli {
namespace {

using platform::Task;
using Pieces = std::vector<std::string>;

TEST(SplitEntry, Table) {
  struct Case {
    const char* entry;
    Pieces pieces;
  };
  // Each space separates, so n spaces give n + 1 pieces and empty ones are kept. That is how a
  // doubled or trailing space becomes visible as a malformed entry.
  const Case cases[] = {
      {"0.0.0.0:1080 password", {"0.0.0.0:1080", "password"}},
      {"0.0.0.0:1080", {"0.0.0.0:1080"}},
      {"", {""}},
      {"0.0.0.0:1080 ", {"0.0.0.0:1080", ""}},
      {" password", {"", "password"}},
      {"0.0.0.0:1080  password", {"0.0.0.0:1080", "", "password"}},
      {"a b c", {"a", "b", "c"}},
      {"a\tb", {"a\tb"}},  // only the space separates
  };
  for (const auto& c : cases) EXPECT_EQ(SplitEntry(c.entry), c.pieces) << '"' << c.entry << '"';
}

// A fake instance: records its pieces, waits, then returns its result.
struct Fake {
  std::vector<std::pair<std::string, std::string>> started;
  std::map<std::string, std::pair<int, std::error_code>> plan;  // first piece -> (ms, result)

  // The returned function holds a pointer to this Fake, which must outlive the run.
  InstanceRun Run() {
    return [this](std::string first, std::string second) -> Task<std::error_code> {
      started.emplace_back(first, second);
      // An address without a plan gets a default entry from the map: no delay and no error.
      auto [ms, result] = plan[first];
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
      co_await timer.async_wait(platform::use_tuple);
      co_return result;
    };
  }
};

const std::error_code kInvalid = vexil::Errc::kInvalidListenPassword;
const std::error_code kBusy = std::make_error_code(std::errc::address_in_use);
const std::error_code kDown = std::make_error_code(std::errc::network_down);

TEST(RunInstances, FirstInstanceToReturnDecides) {
  Fake fake;
  fake.plan["a:1"] = {200, kDown};
  fake.plan["b:2"] = {0, kBusy};
  std::error_code ec =
      testsupport::RunTask(RunInstances({"a:1 p1", "b:2 p2"}, kInvalid, fake.Run()));
  EXPECT_EQ(ec, kBusy);
  EXPECT_EQ(fake.started.size(), 2u);
}

TEST(RunInstances, InstanceEndingWithoutErrorEndsTheRunWithout) {
  Fake fake;
  fake.plan["a:1"] = {0, {}};
  EXPECT_FALSE(testsupport::RunTask(RunInstances({"a:1 p1"}, kInvalid, fake.Run())));
}

TEST(RunInstances, MalformedEntryEndsTheRunAndStartsNothingAfterIt) {
  const std::vector<std::string> malformed[] = {
      {"a:1 p1", "b:2"},
      {"a:1 p1", "b:2  p2", "c:3 p3"},
      {"a:1 p1", "b:2 p2 extra"},
      {"b:2"},
      {"a:1 p1", "b:2 ", "c:3 p3"},  // an empty password
      {"a:1 p1", " p2"},             // an empty address
      {" "},
  };
  for (const auto& entries : malformed) {
    Fake fake;
    // If the run waited for this instance, the result would be kBusy after 50 ms instead of
    // kInvalid.
    fake.plan["a:1"] = {50, kBusy};  // an earlier instance, still serving when the entry fails
    std::error_code ec = testsupport::RunTask(RunInstances(entries, kInvalid, fake.Run()));
    EXPECT_EQ(ec, kInvalid) << entries.back();
    // This allows for no start at all, as in the rows without "a:1", but for no start of another
    // address.
    for (const auto& [first, second] : fake.started) EXPECT_EQ(first, "a:1");
  }
}

TEST(RunInstances, PiecesArePassedUnchanged) {
  Fake fake;
  testsupport::RunTask(RunInstances({"a:1 p\tw", "\tb:2 -"}, kInvalid, fake.Run()));
  ASSERT_EQ(fake.started.size(), 2u);
  // The start order is not under test, so sort first; the tab sorts before "a".
  std::sort(fake.started.begin(), fake.started.end());
  EXPECT_EQ(fake.started[0], (std::pair<std::string, std::string>{"\tb:2", "-"}));
  EXPECT_EQ(fake.started[1], (std::pair<std::string, std::string>{"a:1", "p\tw"}));
}

}  // namespace
}  // namespace cli
