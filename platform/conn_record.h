#pragma once
// The account of one accepted connection, whatever its mode: where it came from, where it
// goes, the bytes relayed each way, when it started and how it ended. The listener makes it
// with the connection, which keeps it; the mode names the destination, the relay counts the
// bytes and its first failure, the session frame a failure of its own. Its end (when the
// connection goes) counts the connection closed, and traces its line (platform/trace_line.h).
// Touched only on the connection's executor.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/asio.h"
#include "platform/service_metrics.h"

namespace platform {

class Conn;

enum class Way { kUp, kDown };  // up: from the client towards its destination

class ConnRecord {
 public:
  ConnRecord(const ServiceLabel& service, const tcp::endpoint& from);
  ~ConnRecord();
  ConnRecord(const ConnRecord&) = delete;
  ConnRecord& operator=(const ConnRecord&) = delete;

  // The first destination named stays.
  void SetDestination(std::string_view to);
  bool HasDestination() const { return !to_.empty(); }
  void Relayed(Way way, std::size_t n);
  // The first error ends the account's story; errors after the relay began closing both
  // connections are its own doing and are not kept.
  void Fail(const std::error_code& ec);
  void Closing() { closing_ = true; }

  const std::string& Destination() const { return to_; }
  std::uint64_t Up() const { return up_; }
  std::uint64_t Down() const { return down_; }
  // "closed", or the first error.
  std::string_view End() const { return failed_ ? std::string_view(end_) : "closed"; }

 private:
  const ServiceLabel& service_;
  tcp::endpoint from_;
  std::string to_;
  Clock::time_point start_;
  std::uint64_t up_ = 0;
  std::uint64_t down_ = 0;
  bool failed_ = false;
  bool closing_ = false;
  std::string end_;
};

// The same on a connection that has an account (an accepted one); nothing on others.
void NoteDestination(Conn& c, std::string_view to);
void NoteFailure(Conn& c, const std::error_code& ec);

}  // namespace platform
