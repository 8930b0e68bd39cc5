#pragma once
// The fixture of the VPN engine's end-to-end tests: a fresh road (vpn_hosts.h) for each test,
// the engine still running at the end and stopping cleanly on SIGTERM, and the helpers that
// several tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "tests/e2e/support/vpn_content.h"
#include "tests/e2e/support/vpn_hosts.h"

namespace e2e {

class VpnEngineTest : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(road_.Engine().Running()) << "the engine ended during the test\n" << road_.Logs();
    EXPECT_EQ(road_.StopEngine(), std::optional<int>(0)) << "the engine did not stop cleanly\n"
                                                         << road_.Logs();
  }

  static std::string Url(std::size_t size) {
    return "http://" + std::string(kDestination) + "/bytes/" + std::to_string(size);
  }

  // curl in the client namespace fetching `size` bytes of the far peers' content, at most at
  // `rate` (curl's --limit-rate, empty for no limit).
  std::unique_ptr<Process> StartDownload(std::size_t size, const std::string& rate = "") {
    std::vector<std::string> args{"curl", "-sS", "--max-time", "60", "-o", "-"};
    if (!rate.empty()) args.insert(args.end(), {"--limit-rate", rate});
    args.push_back(Url(size));
    return road_.StartInClient(args);
  }

  void ExpectDownloaded(Process& curl, std::size_t size) {
    std::optional<int> status = curl.Wait(std::chrono::seconds(70));
    EXPECT_EQ(status, std::optional<int>(0)) << "curl: " << curl.Stderr() << road_.Logs();
    EXPECT_EQ(Difference(curl.Stdout(), Content(size)), "") << road_.Logs();
  }

  // Waits (5 s at most) until the engine tracks a TCP flow: a download has begun.
  void WaitForATCPFlow() {
    for (int i = 0; i < 50 && road_.Flows().tcp == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  VpnRoad road_;
};

// The most descriptors and memory that the engine held while it was watched (every 20 ms).
class PeakUsage {
 public:
  explicit PeakUsage(const VpnRoad& road)
      : thread_([this, &road] {
          while (!stop_) {
            EngineUsage now = road.Usage();
            {
              std::lock_guard lock(mutex_);
              peak_.descriptors = std::max(peak_.descriptors, now.descriptors);
              peak_.rss_kib = std::max(peak_.rss_kib, now.rss_kib);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PeakUsage() { Stop(); }
  PeakUsage(const PeakUsage&) = delete;
  PeakUsage& operator=(const PeakUsage&) = delete;

  EngineUsage Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  EngineUsage peak_;
  std::thread thread_;
};

}  // namespace e2e
