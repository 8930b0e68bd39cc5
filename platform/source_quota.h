#pragma once
// A bound on something that anybody can make by the thousand (a silent wait, a UDP exchange):
// so many in all, and so many per source address, so that one sender never takes what the
// others need. Past a bound the newest is refused: counted, and logged at most once a minute.
// Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/asio.h"
#include "platform/log_limiter.h"

namespace platform {

class SourceQuota {
 public:
  // `what` names the things counted in the log line ("silent waits"). With `loopbackUnbounded`
  // this machine's own addresses count only towards the bound in all (a local front's clients,
  // the VPN engine's flows, all come from 127.0.0.1).
  SourceQuota(std::string what, std::size_t maxInAll, std::size_t maxPerSource,
              bool loopbackUnbounded = false)
      : what_(std::move(what)),
        max_in_all_(maxInAll),
        max_per_source_(maxPerSource),
        loopback_unbounded_(loopbackUnbounded),
        full_(BoundName(what_)) {}

  bool TryTake(const asio::ip::address& source);
  void Release(const asio::ip::address& source);

  std::size_t Taken() const;
  std::uint64_t Refused() const;

  // A place taken for as long as the object lives (none when the quota refused it).
  class Place {
   public:
    Place(SourceQuota& quota, asio::ip::address source)
        : quota_(quota), source_(std::move(source)), taken_(quota.TryTake(source_)) {}
    ~Place() {
      if (taken_) quota_.Release(source_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    bool taken() const { return taken_; }

   private:
    SourceQuota& quota_;
    asio::ip::address source_;
    bool taken_;
  };

 private:
  // The name the bound's hits are counted under: "UDP exchanges" is "udp_exchanges".
  static std::string BoundName(const std::string& what);

  const std::string what_;
  const std::size_t max_in_all_;
  const std::size_t max_per_source_;
  const bool loopback_unbounded_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_source_;
  std::size_t in_all_ = 0;
  std::uint64_t refused_ = 0;
  LogLimiter full_;
};

}  // namespace platform
