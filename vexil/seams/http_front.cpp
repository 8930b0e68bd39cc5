/*
 * Serves HTTP proxy connections. Each accepted socket gets its own ServeHTTPConn task, which
 * applies the TCP settings, runs HTTPHandle and closes the connection. HTTPHandle collects and
 * parses the head, offers the request to the hook, opens a stream through the upstream and relays
 * both ways. A head that is too long or malformed, a bad destination or a failed open is answered
 * with an error page; once the stream is open, a failed write just ends the connection.
 */
#include "vexil/seams/http_front.h"

#include <algorithm>

#include "cryptutil/url.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/tcp_conn.h"
#include "socks5/address.h"
#include "vexil/errors.h"
#include "vexil/seams/http_error.h"
#include "vexil/seams/http_head.h"
#include "vexil/seams/open_failure.h"
#include "vexil/seams/silent_server.h"
#include "vexil/util.h"

namespace vexil {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";

// Searches the whole buffer, not just the newest read, because the marker can be split between two
// reads.
bool HasEndOfHead(const std::vector<std::uint8_t>& buffer) {
  return std::search(buffer.begin(), buffer.end(), kEndOfHead.begin(), kEndOfHead.end()) !=
         buffer.end();
}

// The result points into `buffer` and is valid only as long as it is. With the marker at offset
// 10, the rest starts at 14; without a marker the result is empty.
std::span<const std::uint8_t> AfterHead(std::span<const std::uint8_t> buffer) {
  auto end = std::search(buffer.begin(), buffer.end(), kEndOfHead.begin(), kEndOfHead.end());
  if (end == buffer.end()) return {};
  return buffer.subspan(std::size_t(end - buffer.begin()) + kEndOfHead.size());
}

// Answers a failure before relaying with an HTTP error; the failure itself is what the
// connection's task logs, so a failed write of the answer changes nothing.
platform::Task<std::error_code> AnswerFailure(platform::Conn& c, HTTPFailure status,
                                              std::error_code failure) {
  // The asio buffer below only refers to these bytes, so the vector must stay in this coroutine's
  // frame until the write has ended.
  const std::vector<std::uint8_t> response = HTTPErrorResponse(status, failure.message());
  const asio::const_buffer out = asio::buffer(response);
  co_await c.Write(out);
  co_return failure;
}

// The 502 page given in place of an empty answer to a plain request.
std::vector<std::uint8_t> SilentServerPage(const SilentServerSettings& settings) {
  return HTTPErrorResponse(HTTPFailure::kBadGateway, SilenceLine(settings));
}

// The hook and the upstream are taken by value so that this coroutine's frame keeps them alive for
// the whole connection; HTTPHandle gets only a raw pointer and a reference.
platform::Task<void> ServeHTTPConn(platform::AcceptedSocket socket, int tcpTimeout, int tcpDeadline,
                                   std::shared_ptr<plugin::HTTPMiddleman> hook,
                                   std::shared_ptr<const Upstream> upstream) {
  platform::TcpConn c(std::move(socket), tcpTimeout);
  if (auto ec = ApplyTCPSettings(c, tcpTimeout, tcpDeadline)) {
    platform::Log(ec);
    co_return;
  }
  if (auto ec = co_await HTTPHandle(c, hook.get(), *upstream)) {
    platform::NoteFailure(c, ec);
    platform::Log(ec);
  }
  c.Close();
}

}  // namespace

platform::Task<std::error_code> ReadHTTPHead(platform::Conn& c, std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  buffer.reserve(kHTTPHeadRead);
  for (;;) {
    std::size_t held = buffer.size();
    // Grows by a full read and is then cut back to what arrived, so the buffer holds received
    // bytes only, also when the read fails.
    buffer.resize(held + kHTTPHeadRead);
    auto [ec, n] = co_await c.ReadSome(asio::buffer(buffer.data() + held, kHTTPHeadRead));
    buffer.resize(held + n);
    if (ec) co_return ec;
    if (HasEndOfHead(buffer)) co_return std::error_code{};
    // After two full reads the buffer has 2048 bytes and reading goes on; after a third it has
    // 3072 and the head is refused. The buffer therefore never passes 2100 + 1024 = 3124 bytes.
    if (buffer.size() > kHTTPHeadLimit) co_return Errc::kHTTPHeaderTooLong;
  }
}

namespace {

// The port of a destination must be a number from 1 to 65535: anything else would be cut to its
// low 16 bits on the way upstream.
std::error_code CheckPort(const std::string& destination) {
  platform::HostPort hp;
  if (auto ec = platform::SplitHostPort(destination, hp)) return ec;
  unsigned short port = 0;
  // ParsePort gives a true value on failure; port 0 is refused by its own test.
  if (platform::ParsePort(hp.port, port) || port == 0) return Errc::kInvalidPort;
  return {};
}

}  // namespace

std::error_code ParseHTTPHead(std::span<const std::uint8_t> buffer, std::string& method,
                              std::string& destination) {
  auto begin = buffer.begin();
  auto first = std::find(begin, buffer.end(), ' ');
  if (first == buffer.end()) return Errc::kInvalidRequest;
  auto second = std::find(first + 1, buffer.end(), ' ');
  if (second == buffer.end()) return Errc::kInvalidRequest;
  // "CONNECT example.com:443 HTTP/1.1" gives the method "CONNECT" and the target
  // "example.com:443". The comparison below is case-sensitive, so any other spelling is treated as
  // a plain request with a URL.
  method.assign(begin, first);
  std::string target(first + 1, second);
  if (method == "CONNECT") {
    destination = std::move(target);
  } else if (auto ec = cryptutil::GetAddressFromURL(target, destination)) {
    return ec;
  }
  // Both kinds of destination pass this check; for a CONNECT it is the only one made here, as its
  // target is taken unparsed.
  return CheckPort(destination);
}

platform::Task<std::error_code> HTTPHandle(platform::Conn& c, plugin::HTTPMiddleman* hook,
                                           const Upstream& upstream) {
  std::vector<std::uint8_t> buffer;
  if (auto ec = co_await ReadHTTPHead(c, buffer)) {
    // A head that ended with the connection has nobody to answer.
    if (ec != Errc::kHTTPHeaderTooLong) co_return ec;
    co_return co_await AnswerFailure(c, HTTPFailure::kBadRequest, ec);
  }
  std::string method, destination;
  if (auto ec = ParseHTTPHead(buffer, method, destination)) {
    co_return co_await AnswerFailure(c, HTTPFailure::kBadRequest, ec);
  }
  platform::NoteDestination(c, destination);
  if (hook) {
    auto [handled, ec] = co_await hook->Handle(method, destination, buffer, c);
    // A hook that handled the request, or failed, ends the connection here: no stream is opened
    // and this function writes no answer of its own.
    if (ec || handled) co_return ec;
  }
  socks5::AddressBytes address;
  if (auto ec = socks5::ParseAddress(destination, address)) {
    co_return co_await AnswerFailure(c, HTTPFailure::kBadRequest, ec);
  }
  std::vector<std::uint8_t> block;
  socks5::AppendAddress(address, block);
  std::unique_ptr<UpstreamStream> stream;
  // The status is chosen from the bare error, while the page's text and the returned error come
  // from OpenFailure, which adds the destination and the hop.
  if (auto ec = co_await upstream.Open(block, stream)) {
    co_return co_await AnswerFailure(c, GatewayFailureOf(ec),
                                     OpenFailure(ec, destination, upstream));
  }
  SilentServerSettings silence = SilenceSettingsOf(upstream, *stream, destination);
  platform::RelayPolicy policy = upstream.Relaying();
  // The 200 goes out only now that the stream is open; sent any earlier, a failed open could no
  // longer be answered with a 502 or 504.
  if (method == "CONNECT") {
    auto r = co_await c.Write(asio::buffer(kConnectEstablished.data(), kConnectEstablished.size()));
    if (r.ec) co_return r.ec;
    // Bytes the application sent right behind the head are the tunnel's first bytes.
    std::span<const std::uint8_t> early = AfterHead(buffer);
    // These bytes have already been read from the connection, so the relay would not see them
    // again; they must go to the server before it starts.
    if (!early.empty()) {
      std::array<asio::const_buffer, 1> first{asio::buffer(early.data(), early.size())};
      if (auto ec = co_await stream->ToServer().Write(first)) co_return ec;
    }
  } else {
    // One request per proxy connection: the next one may be for another site.
    std::vector<std::uint8_t> request = ForwardedRequest(buffer);
    // Bytes read past the head go along too, since ForwardedRequest copies them behind the
    // rewritten head.
    if (auto ec = co_await stream->SendFirst(request)) co_return ec;
    policy.closeOnReplyEnd = true;
    // Nothing has gone to the application yet: an empty answer can still be a 502 page.
    silence.answerInstead = SilentServerPage(silence);
  }
  // The relay works through these wrappers and the watch until it returns, so they must all
  // outlive the co_await below.
  platform::ConnSource fromApp(c);
  platform::ConnSink toApp(c);
  // `silence` is moved away here, so its answerInstead has to be set before this point.
  SilentServerWatch watch(fromApp, stream->FromServer(), stream->ToServer(), std::move(silence));
  co_await platform::Relay(watch.FromApp(), toApp, watch.FromServer(), watch.ToServer(), policy);
  // However the relay ended, the caller gets success: it logs only failures from before relaying.
  co_return std::error_code{};
}

platform::Task<std::error_code> ListenAndServeHTTP(std::shared_ptr<platform::Listeners> listeners,
                                                   platform::tcp::endpoint address, int tcpTimeout,
                                                   int tcpDeadline,
                                                   std::shared_ptr<plugin::HTTPMiddleman> hook,
                                                   std::shared_ptr<const Upstream> upstream) {
  // Captures copies, so the session itself keeps the hook and the upstream alive, and each
  // connection's task then takes its own share of them.
  platform::Listeners::ConnSession session = [=](platform::AcceptedSocket s) {
    return ServeHTTPConn(std::move(s), tcpTimeout, tcpDeadline, hook, upstream);
  };
  listeners->SetAcceptedKeepAlive(tcpTimeout);
  return listeners->ServeTCP(address, std::move(session));
}

}  // namespace vexil
