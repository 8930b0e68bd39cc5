#include "platform/active_loops.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numeric>

#include "platform/runtime.h"

namespace platform {
namespace {

constexpr auto kPeriod = std::chrono::milliseconds(100);
// While connections come seldom the loop is looked at less often: an idle process wakes once a
// second for it, not ten times.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
// Shares of a period that the active loops spend busy, on average.
constexpr double kSaturated = 0.9;  // how much more they would take is unknown: double them
constexpr double kBusy = 0.8;       // one more
constexpr double kRoomy = 0.5;      // the load would fit in one fewer at this share: fewer,
constexpr double kTarget = 0.65;    // as many as it takes at this share
// New connections per second of the whole process. Below the first, wake-ups cost little in
// all and every loop takes them (a few heavy connections are then spread as widely as they
// can be: they stay where they were accepted); above the second, they go to the loops the
// load needs.
constexpr double kSpreadBelow = 500;
constexpr double kGatherAbove = 1000;

// 0 until RunBlocking begins following the load: every serving loop is active.
std::atomic<unsigned> active_loops{0};
std::atomic<std::uint64_t> accepted{0};

// The first listener of every group that is steered; a group whose listener is gone or closed
// is skipped, and forgotten at the next change.
std::mutex groups_mutex;
std::vector<std::weak_ptr<tcp::acceptor>> groups;

// On the listener's own executor, where it is opened and closed: its descriptor cannot be
// closed (and taken by another socket) while the program is set.
void SteerOnItsExecutor(const std::shared_ptr<tcp::acceptor>& first, unsigned loops) {
  asio::dispatch(first->get_executor(), [weak = std::weak_ptr(first), loops] {
    auto listener = weak.lock();
    if (listener && listener->is_open()) SteerGroup(listener->native_handle(), loops);
  });
}

// Programs are set in the order of the changes: each group's are posted to its executor under
// this lock.
void SteerEveryGroup(unsigned loops) {
  std::lock_guard lock(groups_mutex);
  std::erase_if(groups, [](const auto& group) { return group.expired(); });
  for (const auto& group : groups) {
    if (auto first = group.lock()) SteerOnItsExecutor(first, loops);
  }
}

double Seconds(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

Task<void> Follow(std::vector<clockid_t> clocks) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::vector<double> last(clocks.size()), busy(clocks.size());
  auto read_clocks = [&clocks](std::vector<double>& out) {
    for (std::size_t i = 0; i < clocks.size(); ++i) {
      timespec t{};
      out[i] = clock_gettime(clocks[i], &t) == 0 ? Seconds(t) : 0;
    }
  };
  read_clocks(last);
  auto last_wall = Clock::now();
  std::uint64_t last_accepted = accepted.load(std::memory_order_relaxed);
  std::vector<double> now(clocks.size());
  bool quiet = true;
  for (;;) {
    timer.expires_after(quiet ? kQuietPeriod : kPeriod);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    read_clocks(now);
    auto wall = Clock::now();
    double period = std::chrono::duration<double>(wall - last_wall).count();
    for (std::size_t i = 0; i < clocks.size(); ++i) {
      busy[i] = period > 0 ? (now[i] - last[i]) / period : 0;
    }
    std::swap(last, now);
    last_wall = wall;
    std::uint64_t accepted_now = accepted.load(std::memory_order_relaxed);
    double rate = period > 0 ? double(accepted_now - last_accepted) / period : 0;
    last_accepted = accepted_now;
    quiet = rate < kSpreadBelow;
    unsigned active = active_loops.load(std::memory_order_relaxed);
    unsigned next = NextActiveLoops(active, busy, rate);
    if (next == active) continue;
    active_loops.store(next, std::memory_order_relaxed);
    SteerEveryGroup(next);
  }
}

}  // namespace

unsigned ActiveLoops() {
  unsigned active = active_loops.load(std::memory_order_relaxed);
  return active == 0 ? ServingLoops() : std::min(active, ServingLoops());
}

unsigned NextActiveLoops(unsigned active, std::span<const double> busy,
                         double acceptsPerSecond) {
  const auto loops = unsigned(busy.size());
  if (loops == 0) return 1;
  active = std::clamp(active, 1u, loops);
  if (acceptsPerSecond < kSpreadBelow) return loops;
  if (active == loops && acceptsPerSecond < kGatherAbove) return loops;
  double sum = std::accumulate(busy.begin(), busy.begin() + active, 0.0);
  double mean = sum / active;
  if (mean >= kSaturated) return std::min(loops, 2 * active);
  if (mean > kBusy) return std::min(loops, active + 1);
  if (active > 1 && sum < kRoomy * (active - 1)) {
    return std::clamp(unsigned(std::ceil(sum / kTarget)), 1u, active - 1);
  }
  return active;
}

void CountAccepted() { accepted.fetch_add(1, std::memory_order_relaxed); }

std::error_code SteerGroup(int fd, unsigned loops) {
  // The program's answer is the index of the listener in the group.
  sock_filter one[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_filter among[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, unsigned(SKF_AD_OFF + SKF_AD_RANDOM)),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, std::max(loops, 1u)),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  sock_fprog program = loops <= 1 ? sock_fprog{1, one} : sock_fprog{3, among};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

void SteerToActiveLoops(const std::shared_ptr<tcp::acceptor>& first) {
  // Under the lock that the changes take too, so that the last program set is the last count.
  std::lock_guard lock(groups_mutex);
  unsigned active = active_loops.load(std::memory_order_relaxed);
  if (active == 0) return;
  groups.push_back(first);
  SteerOnItsExecutor(first, active);
}

void BeginActiveLoops(unsigned loops) {
  if (loops > 1) active_loops.store(loops, std::memory_order_relaxed);
}

void FollowLoad(std::vector<clockid_t> loopClocks) {
  if (active_loops.load(std::memory_order_relaxed) == 0) return;
  Spawn(Io().get_executor(), Follow(std::move(loopClocks)));
}

}  // namespace platform
