/*
 * Checks the two halves of spreading connections over event loops: the rule that picks how many
 * loops should take new connections, and the kernel steering that enforces such a number. The rule
 * is run as a pure function over a table of loads. The steering is tried on real loopback
 * listeners that share a port, by connecting in bulk and counting what each listener was handed.
 */
#include "platform/active_loops.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/listener.h"

namespace platform {
namespace {

struct LoadCase {
  const char* what;
  unsigned active;
  // The share of its time each loop was busy, in loop order; its length is the number of loops,
  // and the first `active` entries are the loops now taking connections.
  std::vector<double> busy;
  double accepts_per_second;
  unsigned next;
};

TEST(ActiveLoopsTest, TheirNumberFollowsTheLoad) {
  // Well above the 600 and 900 of the cases where the present spread, gathered or not, is kept, so
  // here the load alone decides. Four loops at 0.3 make 1.2, which two loops carry at 0.6 each;
  // 1.1 on three loops would put 0.55 on each of two, so three stay.
  constexpr double kOften = 5000;
  const LoadCase cases[] = {
      // Connections that come seldom go to every loop, whatever the loops' load.
      {"an idle process spreads them", 1, {0.0, 0.0, 0.0, 0.0}, 0, 4},
      {"a few heavy ones are spread", 1, {1.0, 0.0, 0.0, 0.0}, 20, 4},
      {"spread stays spread until they come often", 4, {0.1, 0.1, 0.1, 0.1}, 900, 4},
      {"once gathered, gathered down to the lower rate", 2, {0.5, 0.4, 0.1, 0.1}, 600, 2},
      // Then as many as the load needs.
      {"often: as many as the load fills to two thirds", 4, {0.3, 0.3, 0.3, 0.3}, kOften, 2},
      {"a light load: one", 4, {0.05, 0.05, 0.05, 0.05}, kOften, 1},
      {"a loop busy three quarters of its time is enough", 1, {0.75, 0.0, 0.0, 0.0}, kOften, 1},
      {"mostly busy: one more", 2, {0.85, 0.8, 0.0, 0.0}, kOften, 3},
      {"saturated: twice as many", 2, {1.0, 0.95, 0.0, 0.0}, kOften, 4},
      {"never more than there are", 3, {1.0, 1.0, 1.0, 0.0}, kOften, 4},
      {"all of them busy stay all of them", 4, {1.0, 1.0, 1.0, 1.0}, kOften, 4},
      {"the load fits in one fewer at under half: one fewer", 3, {0.3, 0.3, 0.2, 0.0}, kOften,
       2},
      {"just too much for one fewer: no change", 3, {0.45, 0.35, 0.3, 0.0}, kOften, 3},
      // Loops that take no new connections may still be busy with their old ones.
      {"busy inactive loops do not count", 1, {0.2, 1.0, 1.0, 1.0}, kOften, 1},
      {"a count beyond the loops is taken as all of them", 9, {0.5, 0.5}, kOften, 2},
      {"one loop in all", 1, {1.0}, kOften, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextActiveLoops(c.active, c.busy, c.accepts_per_second), c.next) << c.what;
  }
}

#ifndef VEXIL_UNDER_EMULATOR
// A group of listeners sharing one port, as each loop has one.
class ListenerGroup {
 public:
  explicit ListenerGroup(std::size_t count) {
    tcp::endpoint address(asio::ip::address_v4::loopback(), 0);
    for (std::size_t i = 0; i < count; ++i) {
      auto& listener = listeners_.emplace_back(io_);
      // The first listener binds port 0 and gets a free port from the kernel; the others must then
      // ask for that same one.
      if (i > 0) address.port(listeners_.front().local_endpoint().port());
      EXPECT_FALSE(ListenTCP(address, listener, true));
      // Connect() accepts until an error ends its loop; a blocking accept on an empty queue would
      // hang there.
      listener.non_blocking(true);
    }
  }
  int First() { return listeners_.front().native_handle(); }
  // Connects `count` times, and counts the connections each listener was given.
  std::vector<int> Connect(int count) {
    // Kept open until the counting is done. The connects succeed before any accept, because the
    // kernel completes them into the listeners' queues.
    std::vector<tcp::socket> clients;
    for (int i = 0; i < count; ++i) {
      clients.emplace_back(io_).connect(listeners_.front().local_endpoint());
    }
    std::vector<int> accepted;
    for (auto& listener : listeners_) {
      int n = 0;
      std::error_code ec;
      while (!ec) {
        tcp::socket s = listener.accept(ec);
        if (!ec) ++n;
      }
      accepted.push_back(n);
    }
    return accepted;
  }

 private:
  asio::io_context io_;
  std::vector<tcp::acceptor> listeners_;
};

TEST(ActiveLoopsTest, TheKernelDealsConnectionsToTheFirstListenersOnly) {
  ListenerGroup group(3);
  ASSERT_FALSE(SteerGroup(group.First(), 1));
  EXPECT_EQ(group.Connect(20), (std::vector<int>{20, 0, 0}));

  ASSERT_FALSE(SteerGroup(group.First(), 2));
  // The earlier connections were all accepted, so these counts start from zero. How the 60 are
  // split is left open; only the sum and the idle third listener are exact.
  std::vector<int> two = group.Connect(60);
  EXPECT_GT(two[0], 0);
  EXPECT_GT(two[1], 0);
  EXPECT_EQ(two[2], 0);
  EXPECT_EQ(two[0] + two[1], 60);

  ASSERT_FALSE(SteerGroup(group.First(), 3));
  std::vector<int> all = group.Connect(90);
  for (int n : all) EXPECT_GT(n, 0);
}
#endif

}  // namespace
}  // namespace platform
