#pragma once
// Tells the log that one of the engine's bounds was hit, at most once a minute per bound, so a
// flood shows without filling the log.
#include <string>

#include "platform/asio.h"

namespace tunstack {

class BoundLog {
 public:
  explicit BoundLog(std::string message) : message_(std::move(message)) {}
  void Hit();

 private:
  std::string message_;
  platform::Clock::time_point next_{};
};

}  // namespace tunstack
