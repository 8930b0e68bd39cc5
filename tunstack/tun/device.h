#pragma once
// The TUN device as the engine sees it: each Read yields one IPv4 packet, each Write sends one.
// Read and Write run on the device's executor (the engine's reader and writer live there);
// Close may be called from anywhere, and a Read pending at that moment ends with
// tun::Errc::kStopMarker.
#include "platform/asio.h"

namespace tun {

class Device {
 public:
  virtual ~Device() = default;
  virtual asio::any_io_executor get_executor() = 0;
  virtual platform::Task<platform::IoResult> Read(asio::mutable_buffer buffer) = 0;
  virtual platform::Task<platform::IoResult> Write(asio::const_buffer packet) = 0;
  virtual platform::Task<std::error_code> Close() = 0;
};

}  // namespace tun
