/*
 * Runs two coroutines over one device: a reader that filters, reassembles and dispatches packets,
 * and a writer that drains the shared queue. Start counts each task and has it report when it
 * ends; Run waits for the reader's report alone, while Stop collects one from done_ for each task
 * started. The reader awaits each Dispatch before it reads again, which is what lets one buffer
 * and one set of parsed records serve all packets.
 */
#include "tunstack/tun_stack.h"

#include "tunstack/filter.h"

namespace tunstack {

std::shared_ptr<TunStack> TunStack::Make(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
                                         std::vector<std::string> dnsServers, bool publicOnly,
                                         bool cacheDNS) {
  return std::shared_ptr<TunStack>(new TunStack(std::move(dev), std::move(localSocksAddr),
                                                std::move(dnsServers), publicOnly, cacheDNS));
}

// dev_ is declared first and so initialised first; the later initialisers must ask dev_ for the
// executor, as `dev` is already moved from. The channel capacities match the reports to come, two
// tasks and one reader, so try_send in Start finds room.
TunStack::TunStack(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
                   std::vector<std::string> dnsServers, bool publicOnly, bool cacheDNS)
    : dev_(std::move(dev)),
      localSocksAddr_(std::move(localSocksAddr)),
      dnsServers_(std::move(dnsServers)),
      publicOnly_(publicOnly),
      cacheDNS_(cacheDNS),
      writer_(std::make_shared<TunWriter>(dev_->get_executor())),
      done_(dev_->get_executor(), 2),
      readerDone_(dev_->get_executor(), 1) {}

void TunStack::Start(platform::Task<void> task, bool isReader) {
  ++started_;
  // The handler runs after the task's frame (and the reference to the engine it holds) is gone.
  asio::co_spawn(get_executor(), std::move(task), [self = shared_from_this(), isReader](std::exception_ptr) {
    self->done_.try_send(std::error_code{}, true);
    if (isReader) self->readerDone_.try_send(std::error_code{}, true);
  });
}

platform::Task<void> TunStack::Run() {
  // Run waits on a member channel, so it needs its own hold on the engine.
  auto self = shared_from_this();
  Start(WriterLoop(self), false);
  Start(ReaderLoop(self), true);
  co_await readerDone_.async_receive(platform::use_tuple);
}

platform::Task<void> TunStack::Stop() {
  if (stopped_) co_return;
  // Set before the first wait, so a second call returns even while the first is still closing
  // things.
  stopped_ = true;
  auto self = shared_from_this();  // the tasks' reports need the engine until they are counted
  writer_->Close();
  co_await dev_->Close();
  if (trackers_.tcp) trackers_.tcp->CloseAll();
  if (trackers_.udp) trackers_.udp->CloseAll();
  // Two reports are due after Run and none if it was never called, in which case this does not
  // wait.
  for (int n = started_; n > 0; --n) co_await done_.async_receive(platform::use_tuple);
}

platform::Task<void> TunStack::ReaderLoop(std::shared_ptr<TunStack> self) {
  // A device with offloads reads TCP super-segments of up to 64 KiB.
  std::vector<std::uint8_t> buf(tun::kLargestPacket);
  packet::IPv4 ip;
  for (;;) {
    auto [ec, n] = co_await self->dev_->Read(asio::buffer(buf));
    if (ec) break;
    std::span<const std::uint8_t> raw(buf.data(), n);
    bool trusted = self->dev_->LastReadChecksumTrusted();
    // ParseIPv4 gives a true value on failure. The header checksum is checked even for a trusted
    // read, since that trust covers the transport checksum only.
    if (packet::ParseIPv4(raw, ip) || !HeaderChecksumHolds(raw, ip)) continue;
    if (self->publicOnly_ && !isPublicDestination(ip.DstIP)) continue;
    // The first fragment has offset 0 and the flag set, the last an offset and no flag, so both
    // conditions are needed.
    if ((ip.Flags & packet::kFlagMoreFragments) || ip.FragOffset != 0) {
      IPPacketPtr whole = self->frags_.procFragment(ip, raw);
      // The device's word is about a single read, so a reassembled packet always has its transport
      // checksum verified.
      if (whole) co_await self->Dispatch(whole->wire, whole->ip, false);
      continue;
    }
    co_await self->Dispatch(raw, ip, trusted);
  }
}

platform::Task<void> TunStack::Dispatch(std::span<const std::uint8_t> raw, const packet::IPv4& ip,
                                        bool checksumTrusted) {
  if (!checksumTrusted && !TransportChecksumHolds(ip)) co_return;
  if (ip.Protocol == packet::kProtocolTCP) {
    // Without a tracker for the protocol, or with a malformed header, the packet is dropped
    // silently.
    if (!trackers_.tcp || packet::ParseTCP(ip.Payload, tcp_)) co_return;
    co_await trackers_.tcp->Handle(raw, ip, tcp_);
  } else if (ip.Protocol == packet::kProtocolUDP) {
    if (!trackers_.udp || packet::ParseUDP(ip.Payload, udp_)) co_return;
    co_await trackers_.udp->Handle(raw, ip, udp_);
  }
}

platform::Task<void> TunStack::WriterLoop(std::shared_ptr<TunStack> self) {
  while (auto packet = co_await self->writer_->Receive()) {
    // A failed write loses this packet only.
    auto wire = WireOf(*packet);
    co_await self->dev_->Write(asio::buffer(wire.data(), wire.size()));
  }
}

}  // namespace tunstack
