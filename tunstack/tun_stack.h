#pragma once
// The engine's dispatcher: one reader takes every packet the kernel routes into the TUN device,
// filters it, reassembles fragments and hands TCP and UDP to the flow handler; one writer
// writes every packet that the flows queue. The queue holds 10,000 packets; a full queue makes
// the sender wait, it never drops.
//
// The reader and the writer run on the device's executor. Send may be called from any executor.
// Stop closes the write queue (the writer ends, and senders waiting on a full queue are let go
// instead of waiting for ever) and closes the device (the reader ends on the stop marker).
// Call Stop, and let Run return, before destroying the engine.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/asio.h"
#include "tunstack/flow_handler.h"
#include "tunstack/fragments.h"
#include "tunstack/packets.h"
#include "tunstack/tun/device.h"

namespace tunstack {

inline constexpr std::size_t kWriteQueueSize = 10000;

class TunStack {
 public:
  TunStack(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
           std::vector<std::string> dnsServers, bool publicOnly, bool cacheDNS);
  TunStack(const TunStack&) = delete;
  TunStack& operator=(const TunStack&) = delete;

  // Set before Run.
  void SetFlowHandler(std::shared_ptr<FlowHandler> handler) { handler_ = std::move(handler); }

  // Starts the writer and reads until the device reports an error (the stop marker included).
  platform::Task<void> Run();
  // Ends the writer, the reader (by closing the device) and every flow; returns when the reader
  // and the writer have ended.
  platform::Task<void> Stop();

  // Queues a packet for the device, waiting while the queue is full. False once stopped (the
  // packet is then released).
  platform::Task<bool> Send(OutPacket packet);

  const std::string& LocalSocksAddr() const { return localSocksAddr_; }
  const std::vector<std::string>& DNSServers() const { return dnsServers_; }
  bool CachesDNS() const { return cacheDNS_; }

 private:
  using WriteChannel = asio::experimental::concurrent_channel<void(std::error_code, OutPacket)>;
  // (a payload beside the error code: Asio 1.22 cannot instantiate void(error_code) channels)
  using DoneChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  platform::Task<void> ReaderLoop();
  platform::Task<void> Dispatch(std::span<const std::uint8_t> raw, const packet::IPv4& ip);
  platform::Task<void> Writer();

  std::unique_ptr<tun::Device> dev_;
  std::string localSocksAddr_;
  std::vector<std::string> dnsServers_;
  bool publicOnly_;
  bool cacheDNS_;
  std::shared_ptr<FlowHandler> handler_;
  WriteChannel writeCh_;
  DoneChannel done_;  // one message per ended reader or writer
  std::atomic<int> running_{0};
  FragmentTable frags_;
  packet::TCP tcp_;  // the reader's records, reused for every packet
  packet::UDP udp_;
};

}  // namespace tunstack
