#pragma once
// The trace: with --debug, one line per relayed connection and per UDP exchange, when it
// ends, in one format for every mode:
//
//   conn mode=server listen=0.0.0.0:8388 from=192.0.2.7:50112 to=example.com:443 up=517
//        down=6120 duration=1.204s end=closed
//
// (one line in the log). `up` counts the bytes from the client towards the destination,
// `down` those back; `end` is "closed" for a connection whose both sides ended cleanly, "idle"
// for an exchange that heard nothing within its deadline, otherwise the error that ended it.
// A value that holds anything but letters, digits and address punctuation is quoted.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/asio.h"

namespace platform {

struct ServiceLabel;

// Set once at start-up (with --debug), before anything is served; read without locking.
inline bool Tracing = false;

struct TraceRecord {
  std::string_view kind;  // "conn" or "udp"
  const ServiceLabel* service;
  std::string_view from;
  std::string_view to;
  std::uint64_t up = 0;
  std::uint64_t down = 0;
  Clock::duration duration{};
  std::string_view end;
};

std::string TraceLine(const TraceRecord& record);

// `text` as it is when it is a plain word, host or address, else quoted (QuotedText).
std::string TraceValue(std::string_view text);

}  // namespace platform
