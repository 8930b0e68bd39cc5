#pragma once
// The engine's dispatcher: one reader takes every packet the kernel routes into the TUN device,
// filters it (checking the transport checksum unless the device vouches for it), reassembles
// fragments and hands TCP and UDP to their trackers; one writer writes
// every packet that the reader and the flows queue on the shared TunWriter.
//
// Everything runs on the device's executor. The engine is shared: its reader and writer each
// hold it, so it lives until they have ended, whoever drops it first. Stop closes the write
// queue (the writer ends, and senders waiting on a full queue are let go), closes the device
// (the reader ends on the stop marker), ends every flow, and returns once the reader and the
// writer that Run started have both finished.
#include <memory>
#include <string>
#include <vector>

#include "platform/asio.h"
#include "tunstack/flow_tracker.h"
#include "tunstack/fragments.h"
#include "tunstack/packets.h"
#include "tunstack/tun/device.h"
#include "tunstack/tun_writer.h"

namespace tunstack {

class TunStack : public std::enable_shared_from_this<TunStack> {
 public:
  static std::shared_ptr<TunStack> Make(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
                                        std::vector<std::string> dnsServers, bool publicOnly,
                                        bool cacheDNS);
  TunStack(const TunStack&) = delete;
  TunStack& operator=(const TunStack&) = delete;

  asio::any_io_executor get_executor() { return dev_->get_executor(); }
  // The queue every packet for the device goes through; trackers are given it.
  const std::shared_ptr<TunWriter>& Writer() const { return writer_; }
  // The largest packet the device takes in one write (more than the MTU with offloads).
  std::size_t LargestWrite() const { return dev_->LargestWrite(); }
  // Set before Run.
  void SetTrackers(FlowTrackers trackers) { trackers_ = std::move(trackers); }
  const FlowTrackers& Trackers() const { return trackers_; }
  const FragmentTable& Fragments() const { return frags_; }

  // Starts the writer and reads until the device reports an error (the stop marker included).
  // Called once.
  platform::Task<void> Run();
  // Ends the writer, the reader and every flow; returns when the reader and the writer that Run
  // started have ended. Call it on the device's executor; calling it again returns at once.
  platform::Task<void> Stop();

  const std::string& LocalSocksAddr() const { return localSocksAddr_; }
  const std::vector<std::string>& DNSServers() const { return dnsServers_; }
  bool CachesDNS() const { return cacheDNS_; }

 private:
  TunStack(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
           std::vector<std::string> dnsServers, bool publicOnly, bool cacheDNS);

  // (a payload beside the error code: Asio 1.22 cannot instantiate void(error_code) channels)
  using DoneChannel = asio::experimental::concurrent_channel<void(std::error_code, bool)>;

  static platform::Task<void> ReaderLoop(std::shared_ptr<TunStack> self);
  // `checksumTrusted`: the device vouches for the transport checksum (the kernel left it undone).
  platform::Task<void> Dispatch(std::span<const std::uint8_t> raw, const packet::IPv4& ip, bool checksumTrusted);
  static platform::Task<void> WriterLoop(std::shared_ptr<TunStack> self);
  // Starts `task`; its end is reported on done_ and, for the reader, on readerDone_, once its
  // frame is gone.
  void Start(platform::Task<void> task, bool isReader);

  std::unique_ptr<tun::Device> dev_;
  std::string localSocksAddr_;
  std::vector<std::string> dnsServers_;
  bool publicOnly_;
  bool cacheDNS_;
  std::shared_ptr<TunWriter> writer_;
  FlowTrackers trackers_;
  DoneChannel done_;        // one message per ended reader or writer
  DoneChannel readerDone_;  // Run's wait for the reader
  int started_ = 0;         // tasks that Run started, each to be waited for once by Stop
  bool stopped_ = false;
  FragmentTable frags_;
  packet::TCP tcp_;  // the reader's records, reused for every packet
  packet::UDP udp_;
};

}  // namespace tunstack
