#include "cryptutil/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <random>

#include "cryptutil/errors.h"

namespace cryptutil {
namespace {

std::mt19937_64 ClockSeeded() {
  auto ns = std::chrono::system_clock::now().time_since_epoch();
  return std::mt19937_64(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count()));
}

}  // namespace

std::error_code RandomBytes(std::span<uint8_t> out) {
  // RAND_bytes takes an int count; fill in chunks so any span size works.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) return Errc::kRandomFailure;
    done += n;
  }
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
