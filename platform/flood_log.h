#pragma once
// The log of failures that anybody can cause by the thousand (bad datagrams): up to a burst of
// lines a second is written as it comes; the rest are counted, and one line a second later says
// how many were left out. Safe from any thread.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class FloodLog {
 public:
  using Clock = std::chrono::steady_clock;

  // `what` names the lines in the summary ("failed datagrams").
  FloodLog(std::string what, int burst) : what_(std::move(what)), burst_(burst) {}

  void Log(std::string_view line);

 private:
  void Flush();

  const std::string what_;
  const int burst_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  int written_ = 0;
  std::uint64_t left_out_ = 0;
  bool flush_pending_ = false;
};

// Failed datagrams of every mode: 10 lines a second.
FloodLog& DatagramFailures();

}  // namespace platform
