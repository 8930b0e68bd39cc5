#include "tunstack/tun_stack.h"

#include "tunstack/filter.h"

namespace tunstack {

TunStack::TunStack(std::unique_ptr<tun::Device> dev, std::string localSocksAddr,
                   std::vector<std::string> dnsServers, bool publicOnly, bool cacheDNS)
    : dev_(std::move(dev)),
      localSocksAddr_(std::move(localSocksAddr)),
      dnsServers_(std::move(dnsServers)),
      publicOnly_(publicOnly),
      cacheDNS_(cacheDNS),
      writeCh_(dev_->get_executor(), kWriteQueueSize),
      done_(dev_->get_executor(), 2) {}

platform::Task<void> TunStack::Run() {
  auto ex = dev_->get_executor();
  running_ += 2;
  asio::co_spawn(ex, Writer(), asio::detached);
  co_await asio::co_spawn(ex, ReaderLoop(), asio::use_awaitable);
}

platform::Task<void> TunStack::Stop() {
  writeCh_.close();
  co_await dev_->Close();
  if (handler_) handler_->CloseAll();
  for (int n = running_.load(); n > 0; --n) co_await done_.async_receive(platform::use_tuple);
}

platform::Task<bool> TunStack::Send(OutPacket packet) {
  auto [ec] = co_await writeCh_.async_send(std::error_code{}, std::move(packet), platform::use_tuple);
  co_return !ec;
}

platform::Task<void> TunStack::ReaderLoop() {
  MTUBuffer buf;
  packet::IPv4 ip;
  for (;;) {
    auto [ec, n] = co_await dev_->Read(asio::buffer(buf));
    if (ec) break;
    std::span<const std::uint8_t> raw(buf.data(), n);
    if (packet::ParseIPv4(raw, ip)) continue;
    if (publicOnly_ && !isPublicDestination(ip.DstIP)) continue;
    if ((ip.Flags & packet::kFlagMoreFragments) || ip.FragOffset != 0) {
      IPPacketPtr whole = frags_.procFragment(ip, raw);
      if (whole) co_await Dispatch(whole->wire, whole->ip);
      continue;
    }
    co_await Dispatch(raw, ip);
  }
  running_.fetch_sub(1);
  done_.try_send(std::error_code{}, true);
}

platform::Task<void> TunStack::Dispatch(std::span<const std::uint8_t> raw, const packet::IPv4& ip) {
  if (!handler_) co_return;
  if (ip.Protocol == packet::kProtocolTCP) {
    if (packet::ParseTCP(ip.Payload, tcp_)) co_return;
    co_await handler_->HandleTCP(raw, ip, tcp_);
  } else if (ip.Protocol == packet::kProtocolUDP) {
    if (packet::ParseUDP(ip.Payload, udp_)) co_return;
    co_await handler_->HandleUDP(raw, ip, udp_);
  }
}

platform::Task<void> TunStack::Writer() {
  for (;;) {
    auto [ec, packet] = co_await writeCh_.async_receive(platform::use_tuple);
    if (ec) break;
    // A failed write loses this packet only.
    co_await dev_->Write(asio::buffer(WireOf(packet).data(), WireOf(packet).size()));
  }
  running_.fetch_sub(1);
  done_.try_send(std::error_code{}, true);
}

}  // namespace tunstack
