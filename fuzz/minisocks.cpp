// The VPN engine's minimal SOCKS5 client, reading what the local proxy sends. The first byte
// chooses:
//   even: the stream of a control connection: the method answer (AnonymousClientAuthenticator)
//         and the reply to a request (ReadSocksReply);
//   odd:  a UDP datagram from the proxy's relay (ParseUDPRequest), packed again as the engine
//         packs the datagrams it sends.
#include <memory>

#include "fuzz/fuzz_input.h"
#include "tests/support/memory_conn.h"
#include "tunstack/minisocks/messages.h"
#include "tunstack/minisocks/socks_conn.h"
#include "tunstack/minisocks/udp_request.h"

namespace {

platform::Task<void> Control(std::string input) {
  minisocks::SocksConn conn(std::make_unique<testsupport::MemoryConn>(input),
                            std::chrono::seconds(1));
  minisocks::AnonymousClientAuthenticator auth;
  if (co_await auth.ClientAuthenticate(conn)) co_return;
  auto reply = co_await minisocks::ReadSocksReply(conn);
  if (!reply.ec) {
    static_cast<void>(minisocks::HostText(
        reply.reply.HostType, std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(reply.reply.BndHost.data()),
                                  reply.reply.BndHost.size())));
  }
}

void Datagram(std::span<const std::uint8_t> bytes) {
  auto parsed = minisocks::ParseUDPRequest(bytes);
  if (parsed.ec) return;
  fuzz::Touch(parsed.request.Data);
  static_cast<void>(minisocks::PackUDPRequest(parsed.request));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.Byte() & 1) {
    Datagram(in.Rest());
  } else {
    fuzz::Run(Control(in.RestText()));
  }
  return 0;
}
