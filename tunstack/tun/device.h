#pragma once
// The TUN device as the engine sees it: each Read yields one IPv4 packet, each Write sends one.
// A device with the kernel's offloads may read TCP super-segments of up to 64 KiB and take TCP
// packets of up to 64 KiB, which the kernel treats as the segments they stand for.
// Read and Write run on the device's executor (the engine's reader and writer live there);
// Close may be called from anywhere, and a Read pending at that moment ends with
// tun::Errc::kStopMarker.
#include "platform/asio.h"

namespace tun {

inline constexpr std::size_t kDeviceMTU = 1500;
// The largest IPv4 packet, and so the largest read or write of a device with offloads.
inline constexpr std::size_t kLargestPacket = 65535;

class Device {
 public:
  virtual ~Device() = default;
  virtual asio::any_io_executor get_executor() = 0;
  virtual platform::Task<platform::IoResult> Read(asio::mutable_buffer buffer) = 0;
  virtual platform::Task<platform::IoResult> Write(asio::const_buffer packet) = 0;
  virtual platform::Task<std::error_code> Close() = 0;
  // The packet of the last Read had its transport checksum left to the device by the kernel,
  // which made the packet (or checked it) itself: the reader need not check it.
  virtual bool LastReadChecksumTrusted() const { return false; }
  // The largest IPv4 packet one Write takes.
  virtual std::size_t LargestWrite() const { return kDeviceMTU; }
};

}  // namespace tun
