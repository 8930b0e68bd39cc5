#pragma once
// A Linux TUN interface (layer 3, no packet-information header) on the Asio loop: the
// descriptor is read and written asynchronously on the device's executor, one packet per
// operation.
//
// It is opened with offloads when the kernel grants them (IFF_VNET_HDR, then TUNSETOFFLOAD with
// checksum and TCP segmentation offload): the kernel then hands over TCP super-segments of up
// to 64 KiB with their checksums left undone, and takes TCP packets of up to 64 KiB written as
// GSO packets (vnet_header.h). One system call then moves up to 64 KiB of a connection instead
// of one 1500-byte packet. When the kernel refuses, the device reads and writes plain packets.
//
// Close sends the stop marker through the interface before closing the descriptor and waits
// (a short while at most) for a pending read to take it, so that the reader ends with
// "received stop marker" rather than with a cancelled read.
#include <memory>
#include <string>
#include <vector>

#include "tunstack/packet/ipv4.h"
#include "tunstack/tun/device.h"

namespace tun {

class tunDev final : public Device {
 public:
  // `vnet`: the descriptor carries virtio-net headers; `offloads`: the kernel sends
  // super-segments and the device writes them.
  tunDev(asio::any_io_executor ex, int fd, std::string addr, packet::IPv4Address addrIP,
         std::string gw, packet::IPv4Address gwIP, bool vnet = false, bool offloads = false);
  ~tunDev() override;

  asio::any_io_executor get_executor() override { return fd_.get_executor(); }
  platform::Task<platform::IoResult> Read(asio::mutable_buffer buffer) override;
  platform::Task<platform::IoResult> Write(asio::const_buffer packet) override;
  platform::Task<std::error_code> Close() override;
  bool LastReadChecksumTrusted() const override { return lastTrusted_; }
  std::size_t LargestWrite() const override { return offloads_ ? kLargestPacket : kDeviceMTU; }
  bool Offloads() const { return offloads_; }

  const std::string& Addr() const { return addr_; }
  const std::string& Gateway() const { return gw_; }

 private:
  platform::Task<std::error_code> CloseOnExecutor();

  asio::posix::stream_descriptor fd_;
  std::string addr_;
  packet::IPv4Address addrIP_;
  std::string gw_;
  packet::IPv4Address gwIP_;
  bool vnet_;
  bool offloads_;
  bool lastTrusted_ = false;
  bool reading_ = false;
  asio::steady_timer read_done_;  // cancelled whenever a read completes, to wake Close
};

// Creates the interface `name`, brings it up with MTU 1500 and gives it addr/mask (mask in
// dotted form), all without blocking the loop; with offloads when `offloads` and the kernel
// grants them. `dnsServers` is not used on Linux. The device
// lives on `ex`, which should be a strand when the loop has several threads.
platform::Task<std::error_code> OpenTunDevice(asio::any_io_executor ex, std::string name,
                                              std::string addr, std::string gw, std::string mask,
                                              std::vector<std::string> dnsServers,
                                              std::unique_ptr<tunDev>& out, bool offloads = true);

}  // namespace tun
