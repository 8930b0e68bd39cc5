// The TUN engine alone on a device of its own, for the VPN engine's end-to-end tests and its
// benchmark: every flow is carried to the SOCKS5 front named on the command line (public
// destinations only, DNS answers of the given servers cached).
//
// Usage: vpn_engine_host DEVICE ADDRESS GATEWAY MASK SOCKS5_ADDRESS [DNS_SERVER...]
//
// The device is opened with the kernel's offloads when it grants them; VPN_ENGINE_PLAIN_DEVICE=1
// in the environment opens it without, as on a kernel that refuses them.
//
// Prints "offloads on" or "offloads off", then "ready" once the device is up and the engine runs. SIGUSR1 prints one line
// "tcp=N udp=M fragments=K": the live flows of each tracker and the datagrams waiting for
// fragments. SIGTERM or SIGINT stops the engine; the program then ends with status 0. An engine
// that ends by itself (the device failed) ends it with status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/runtime.h"
#include "tunstack/engine.h"
#include "tunstack/tun/tun_device.h"

namespace {

struct HostArgs {
  std::string device, address, gateway, mask;
  tunstack::EngineSettings settings;
  bool offloads = true;
};

// One line on standard output in one write, so that a reader never sees half of it.
void Say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

void SayFlows(const tunstack::TunStack& stack) {
  const auto& trackers = stack.Trackers();
  Say("tcp=" + std::to_string(trackers.tcp ? trackers.tcp->Size() : 0) +
      " udp=" + std::to_string(trackers.udp ? trackers.udp->Size() : 0) +
      " fragments=" + std::to_string(stack.Fragments().Pending()));
}

platform::Task<std::error_code> Serve(HostArgs args) {
  auto ex = co_await asio::this_coro::executor;
  std::unique_ptr<tun::tunDev> dev;
  if (auto ec = co_await tun::OpenTunDevice(ex, args.device, args.address, args.gateway, args.mask,
                                            args.settings.dnsServers, dev, args.offloads)) {
    co_return ec;
  }
  Say(dev->Offloads() ? "offloads on" : "offloads off");
  auto stack = tunstack::MakeEngine(std::move(dev), args.settings);
  auto signals = std::make_shared<asio::signal_set>(ex, SIGINT, SIGTERM, SIGUSR1);
  auto ended = std::make_shared<bool>(false);
  // An engine that ends by itself wakes the wait for signals.
  asio::co_spawn(ex, stack->Run(), [signals, ended](std::exception_ptr) {
    *ended = true;
    signals->cancel();
  });
  Say("ready");
  for (;;) {
    auto [ec, signal] = co_await signals->async_wait(platform::use_tuple);
    if (*ended) {
      platform::Log("engine: the device stopped giving packets");
      co_return std::make_error_code(std::errc::io_error);
    }
    if (!ec && signal == SIGUSR1) {
      SayFlows(*stack);
      continue;
    }
    break;
  }
  co_await stack->Stop();
  co_return std::error_code{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s DEVICE ADDRESS GATEWAY MASK SOCKS5_ADDRESS [DNS_SERVER...]\n",
                 argv[0]);
    return 2;
  }
  HostArgs args{argv[1], argv[2], argv[3], argv[4], {}, true};
  args.settings.localSocksAddr = argv[5];
  args.settings.dnsServers.assign(argv + 6, argv + argc);
  args.settings.publicOnly = true;
  args.settings.cacheDNS = true;
  const char* plain = std::getenv("VPN_ENGINE_PLAIN_DEVICE");
  args.offloads = !(plain && std::string(plain) == "1");
  std::error_code ec = platform::RunBlocking(Serve(std::move(args)));
  if (ec) platform::Log("engine: " + ec.message());
  return ec ? 1 : 0;
}
