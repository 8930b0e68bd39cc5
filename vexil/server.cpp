/*
 * Accepts sealed TCP streams and UDP packets, reads the destination each one names, carries the
 * plain data there and seals what comes back. A TCP connection reads the client's salt and first
 * frame, dials, then runs one coroutine per direction. UDP keeps an exchange per client address in
 * UDPExchanges: the first datagram dials its socket and spawns the reply task, later ones reuse
 * it, and the reply task removes it at the end. Coroutines hold the server through
 * shared_from_this, so a shared_ptr must own it.
 */
#include "vexil/server.h"

#include "platform/growing_buffer.h"
#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "platform/stats.h"
#include "socks5/address.h"
#include "vexil/errors.h"
#include "vexil/frame_io.h"
#include "vexil/util.h"

namespace vexil {
namespace {

using platform::Task;

// Reads start at this size and grow while they come back full; sealed as frames of at most
// 2048 bytes.
constexpr std::size_t kFirstRead = 4 * 1024;
constexpr std::size_t kLargestRead = 32 * 1024;

// Splits the payload of frame 1 (after time and token) into the destination text.
std::error_code DestinationOf(std::span<const std::uint8_t> block, std::string& out) {
  // Type, at least one address byte... the port is the last two bytes.
  if (block.size() < 3) return Errc::kContentTooShort;
  std::uint8_t type = block[0];
  if (type != socks5::ATYPIPv4 && type != socks5::ATYPDomain && type != socks5::ATYPIPv6) {
    return Errc::kNoDestination;
  }
  // For IPv4 the block is 1 + 4 + 2 = 7 bytes: the type, subspan(1, 4) as the address and the last
  // 2 as the port. An empty text means the block names no usable destination.
  out = socks5::ToAddress(type, block.subspan(1, block.size() - 3), block.last(2));
  if (out.empty()) return Errc::kNoDestination;
  return {};
}

// Strips and checks the token in front of the address block.
std::error_code CheckToken(plugin::TokenChecker& checker, std::span<std::uint8_t>& payload) {
  if (payload.size() < 2) return Errc::kContentTooShort;
  // The length is big-endian: bytes 0x01 0x04 give 256 + 4 = 260, so the payload must hold at
  // least 262 bytes.
  std::size_t len = (std::size_t(payload[0]) << 8) | payload[1];
  if (payload.size() < 2 + len) return Errc::kContentTooShort;
  if (auto ec = checker.Check(payload.subspan(2, len))) return ec;
  // Moves the caller's span past the token once it has passed the check, so that what is left
  // begins with the address type.
  payload = payload.subspan(2 + len);
  return {};
}

}  // namespace

Task<std::error_code> Server::NewServer(std::string addr, std::string password, int tcpTimeout,
                                        int tcpDeadline, int udpDeadline,
                                        std::shared_ptr<Server>& out) {
  auto s = std::make_shared<Server>();
  if (auto ec = co_await platform::ResolveTCP(addr, s->TCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(addr, s->UDPAddr)) co_return ec;
  s->Password = std::move(password);
  s->TCPTimeout = tcpTimeout;
  s->TCPDeadline = tcpDeadline;
  s->UDPDeadline = udpDeadline;
  s->UDPExchanges = std::make_unique<platform::ExpiringCache<std::shared_ptr<socks5::UDPExchange>>>(
      platform::Io().get_executor());
  // Assigned last: when an address does not resolve, the caller's pointer stays as it was.
  out = std::move(s);
  co_return std::error_code{};
}

Task<std::error_code> Server::ListenAndServe() {
  std::vector<Task<std::error_code>> sides;
  sides.push_back(RunTCPServer());
  sides.push_back(RunUDPServer());
  co_return co_await platform::FirstOf(std::move(sides));
}

Task<std::error_code> Server::RunTCPServer() {
  auto self = shared_from_this();
  // Kept in a member so that Shutdown can reach the acceptor and close it.
  TCPListen = std::make_shared<platform::tcp::acceptor>(co_await asio::this_coro::executor);
  if (auto ec = platform::ListenTCP(TCPAddr, *TCPListen)) co_return ec;
  std::function<Task<void>(platform::tcp::socket)> session = [self](platform::tcp::socket s) {
    return self->ServeConn(std::move(s));
  };
  auto serving = platform::ServeConnections(TCPListen, std::move(session));
  co_return co_await std::move(serving);
}

Task<void> Server::ServeConn(platform::tcp::socket socket) {
  auto self = shared_from_this();
  platform::TcpConn c(std::move(socket));
  if (auto ec = ApplyTCPSettings(c, TCPTimeout, TCPDeadline)) {
    platform::Log(ec);
    co_return;
  }
  if (auto ec = co_await TCPHandle(c)) platform::Log(ec);
  c.Close();
}

Task<std::error_code> Server::TCPHandle(platform::Conn& c) {
  // 32 KiB of data makes 16 frames of 2048 bytes, so the upper limit adds the overhead of 16
  // frames.
  FrameReader reader(c, kFirstRead, kLargestRead + 16 * kFrameOverhead);
  Salt salt;
  // The salt has to come first: the key is derived from it and the password, and no frame can be
  // opened before reader.Start has both.
  if (auto ec = co_await reader.ReadSalt(salt)) co_return ec;
  Key key;
  if (auto ec = GetKey(Password, salt, key)) co_return ec;
  reader.Start(key, salt);

  std::span<std::uint8_t> payload;
  if (auto ec = co_await reader.ReadFrom(payload, /*hasTime=*/true)) co_return ec;
  if (TokenChecker) {
    if (auto ec = CheckToken(*TokenChecker, payload)) co_return ec;
  }
  std::string destination;
  // Whatever is left of the first payload must be exactly the address block, since the port is
  // taken from its last two bytes. Data for the destination comes in later frames.
  if (auto ec = DestinationOf(payload, destination)) co_return ec;

  std::unique_ptr<platform::TcpConn> remote;
  if (auto ec = co_await Dial->DialTCP(destination, remote)) co_return ec;
  if (auto ec = ApplyTCPSettings(*remote, TCPTimeout, TCPDeadline)) {
    remote->Close();
    co_return ec;
  }
  using namespace asio::experimental::awaitable_operators;
  // Both directions report I/O failures by simply returning, which && counts as success: the end
  // of one does not cancel the other, and this line is passed when both are done. Until then they
  // borrow `c`, `remote` and `reader` from this call.
  co_await (ForwardToDestination(c, *remote, reader) && ReplyToClient(c, *remote));
  co_return std::error_code{};
}

// Client to destination, until anything fails; then both connections close, which ends the
// reply direction too.
Task<void> Server::ForwardToDestination(platform::Conn& c, platform::Conn& remote,
                                        FrameReader& reader) {
  std::vector<asio::const_buffer> data;
  for (;;) {
    // Moved forward before each batch, so it limits the wait for the next data and not the life of
    // the connection.
    if (TCPDeadline != 0 && c.SetDeadlineIn(TCPDeadline)) break;
    if (co_await reader.ReadFrames(data)) break;
    if ((co_await remote.Write(std::span<const asio::const_buffer>(data))).ec) break;
  }
  c.Close();
  remote.Close();
}

// Destination to client: the server's own salt, then frames.
Task<void> Server::ReplyToClient(platform::Conn& c, platform::Conn& remote) {
  Key key;
  Salt salt;
  if (auto ec = PrepareKey(Password, key, salt)) {
    platform::Log(ec);
    co_return;
  }
  // The salt goes out ahead of the frames because the client needs it to derive the key, as
  // TCPHandle needs the client's.
  if ((co_await c.Write(asio::buffer(salt))).ec) co_return;
  FrameWriter writer(key, salt);
  platform::GrowingBuffer buffer(kFirstRead, kLargestRead);
  for (;;) {
    if (TCPDeadline != 0 && remote.SetDeadlineIn(TCPDeadline)) break;
    auto [ec, n] = co_await remote.ReadSome(buffer.Space());
    buffer.Got(n);
    // A read can bring bytes and an error together: the bytes are sent first, and only then does
    // the error end the loop.
    if (n > 0 && (co_await writer.WriteFrames(c, {buffer.data(), n})).ec) break;
    if (ec) break;
  }
  // The destination is done sending: pass its end of stream on, so that protocols whose
  // replies end with the connection still complete. The client may go on sending.
  c.CloseWrite();
}

Task<std::error_code> Server::RunUDPServer() {
  if (auto ec = platform::UdpConn::Listen(platform::NewStrand(), UDPAddr, UDPConn)) co_return ec;
  auto self = shared_from_this();
  platform::DatagramSession session = [self](platform::udp::endpoint from,
                                             std::unique_ptr<std::uint8_t[]> buffer,
                                             std::size_t n) {
    return self->ServeDatagram(from, std::move(buffer), n);
  };
  auto receiving = platform::ServeDatagrams(*UDPConn, std::move(session));
  co_return co_await std::move(receiving);
}

Task<void> Server::ServeDatagram(platform::udp::endpoint from,
                                 std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
  auto self = shared_from_this();
  // UDPHandle opens the packet in place and gets just a span, so this coroutine owns the buffer
  // until the call is done.
  if (auto ec = co_await UDPHandle(from, {buffer.get(), n})) platform::Log(ec);
}

Task<std::error_code> Server::UDPHandle(platform::udp::endpoint clientAddr,
                                        std::span<std::uint8_t> packet) {
  DecryptedPacket p;
  if (auto ec = Decrypt(Password, packet, TokenChecker.get(), p)) co_return ec;
  if (p.expired) {
    // An expired packet is held for this wait before its error is returned; nothing is dialled or
    // sent for it.
    co_await platform::Sleep(ExpiredWait());
    co_return Errc::kExpiredRequest;
  }
  std::string key = platform::EndpointText(clientAddr);
  if (auto exchange = UDPExchanges->Get(key)) {
    // Every datagram of a client address goes where its first one went.
    co_return (*exchange)->RemoteConn->Send(asio::buffer(p.data.data(), p.data.size()));
  }
  if (p.atyp != socks5::ATYPIPv4 && p.atyp != socks5::ATYPDomain && p.atyp != socks5::ATYPIPv6) {
    co_return Errc::kNoDestination;
  }
  std::string destination = socks5::ToAddress(p.atyp, p.addr, p.port);
  if (destination.empty()) co_return Errc::kNoDestination;
  platform::UdpConnPtr remote;
  if (auto ec = co_await Dial->DialUDP(destination, remote)) co_return ec;
  auto exchange = std::make_shared<socks5::UDPExchange>(socks5::UDPExchange{clientAddr, remote});
  UDPExchanges->Set(key, exchange);
  if (auto ec = remote->Send(asio::buffer(p.data.data(), p.data.size()))) {
    // No reply task will ever read this socket: do not leave the client's address tied to it.
    UDPExchanges->Delete(key);
    remote->Close();
    co_return ec;
  }
  // The reply task shares ownership of the exchange and from here on is the one that deletes the
  // entry and closes the socket.
  platform::Spawn(remote->get_executor(), ExchangeReplies(std::move(exchange)));
  co_return std::error_code{};
}

// Replies of one exchange, sealed with the client's own address in front, until none comes
// within the UDP deadline.
Task<void> Server::ExchangeReplies(std::shared_ptr<socks5::UDPExchange> exchange) {
  auto self = shared_from_this();
  auto& stats = platform::Stats();
  stats.exchanges.fetch_add(1, std::memory_order_relaxed);
  std::string key = platform::EndpointText(exchange->ClientAddr);
  socks5::AddressBytes client;
  // This error is also the loop's condition: if the address does not parse, the loop is skipped
  // and the cleanup below still runs.
  std::error_code ec = socks5::ParseAddress(key, client);
  std::vector<std::uint8_t> plain;
  if (ec) {
    platform::Log(ec);
  } else {
    socks5::AppendAddress(client, plain);
  }
  // The client's address block is written once and each reply is received right behind it. With a
  // block of 7 bytes, a reply of 100 lands at offset 7 and 107 bytes are sealed.
  std::size_t block = plain.size();
  plain.resize(block + platform::kDatagramBuffer);
  std::vector<std::uint8_t> packet;
  auto& remote = *exchange->RemoteConn;
  while (!ec) {
    // Set anew before each receive: with 60, the exchange ends after 60 seconds without a reply.
    // With 0 no deadline is set.
    if (UDPDeadline != 0) remote.SetDeadline(platform::Clock::now() + std::chrono::seconds(UDPDeadline));
    auto [rec, n] = co_await remote.Receive(asio::buffer(plain.data() + block, platform::kDatagramBuffer));
    if (rec) break;
    if (auto eec = Encrypt(Password, {plain.data(), block + n}, packet)) {
      platform::Log(eec);
      break;
    }
    if (UDPConn->SendTo(asio::buffer(packet), exchange->ClientAddr)) break;
  }
  // The entry goes before the socket is closed, so that a later datagram dials afresh instead of
  // finding a closed socket. The key must be the same text UDPHandle stored it under.
  UDPExchanges->Delete(key);
  remote.Close();
  stats.exchanges.fetch_sub(1, std::memory_order_relaxed);
}

std::error_code Server::Shutdown() {
  std::error_code listener_ec;
  if (TCPListen) {
    auto listener = TCPListen;
    // The close runs on the acceptor's own executor, since an acceptor must not be used from two
    // threads at once. The lambda holds a reference, as this may happen after Shutdown has
    // returned.
    asio::dispatch(listener->get_executor(), [listener] {
      std::error_code ignored;
      listener->close(ignored);
    });
  }
  if (UDPConn) UDPConn->Close();
  return listener_ec;
}

Task<std::error_code> RunServer(std::string address, std::string password, int tcpTimeout,
                                int tcpDeadline, int udpDeadline) {
  std::shared_ptr<Server> server;
  if (auto ec = co_await Server::NewServer(std::move(address), std::move(password), tcpTimeout,
                                           tcpDeadline, udpDeadline, server)) {
    co_return ec;
  }
  co_return co_await server->ListenAndServe();
}

}  // namespace vexil
