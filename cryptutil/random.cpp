#include "cryptutil/random.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <random>

#include "cryptutil/errors.h"
#include "cryptutil/wipe.h"

namespace cryptutil {
namespace {

std::mt19937_64 ClockSeeded() {
  auto ns = std::chrono::system_clock::now().time_since_epoch();
  return std::mt19937_64(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count()));
}

// Fills `out` from the kernel's generator (the same source the crypto libraries seed from),
// however large it is and however the calls are interrupted.
bool KernelRandom(uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += std::size_t(n);
  }
  return true;
}

std::error_code KernelRandomBytes(std::span<uint8_t> out) {
  return KernelRandom(out.data(), out.size()) ? std::error_code{} : Errc::kRandomFailure;
}

// Bumped in a child after fork: a pool copied from the parent is then thrown away, so that the
// two processes never hand out the same bytes.
std::atomic<unsigned> fork_generation{0};

// Small requests (a salt or an IV per connection) are served from a per-thread pool filled by
// the kernel's generator, one system call per pool. Bytes are wiped once handed out.
struct RandomPool {
  static constexpr std::size_t kSize = 512;
  std::array<uint8_t, kSize> bytes{};
  std::size_t used = kSize;
  unsigned generation = 0;

  bool Refill() {
    if (!KernelRandom(bytes.data(), kSize)) return false;
    used = 0;
    return true;
  }
};

}  // namespace

std::error_code RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  thread_local RandomPool pool;
  if (out.size() > RandomPool::kSize / 4) return KernelRandomBytes(out);
  static const bool fork_handler_set =
      ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); }) == 0;
  unsigned generation = fork_generation.load(std::memory_order_relaxed);
  if (!fork_handler_set) return KernelRandomBytes(out);
  if (pool.generation != generation) {
    Wipe(pool.bytes.data(), pool.bytes.size());
    pool.used = RandomPool::kSize;
    pool.generation = generation;
  }
  if (RandomPool::kSize - pool.used < out.size() && !pool.Refill()) return Errc::kRandomFailure;
  std::memcpy(out.data(), pool.bytes.data() + pool.used, out.size());
  Wipe(pool.bytes.data() + pool.used, out.size());
  pool.used += out.size();
  return {};
}

int64_t Random(int64_t min, int64_t max) {
  if (max <= min) return min;
  // The width may exceed INT64_MAX; unsigned arithmetic keeps it exact.
  uint64_t width = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  auto gen = ClockSeeded();
  std::uniform_int_distribution<uint64_t> dist(0, width - 1);
  return static_cast<int64_t>(static_cast<uint64_t>(min) + dist(gen));
}

int64_t RandomNumber() {
  auto gen = ClockSeeded();
  std::uniform_int_distribution<int64_t> dist(0, INT64_MAX);
  return dist(gen);
}

}  // namespace cryptutil
