#include "cli/vexil/debug_endpoint.h"

#include <memory>

#include "cli/vexil/debug_http.h"
#include "cli/vexil/debug_pages.h"
#include "platform/hostport.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "platform/service_metrics.h"
#include "platform/source_quota.h"
#include "platform/tcp_conn.h"
#include "platform/trace_line.h"
#include "socks5/trace.h"

namespace cli {
namespace {

using platform::Task;

// A client gets this long to send its request head, and again to take the response.
constexpr int kIoSeconds = 10;

// Sampling pages hold their connection for up to a minute each: only so many at once.
platform::SourceQuota& SamplingPages() {
  static auto* quota = new platform::SourceQuota("sampling debug pages", 8, 8);
  return *quota;
}

// Between samples: false once the requester has closed its side (its answer is then sent at
// once, so a requester that only shut down writing still gets one).
DebugPages::SampleWait WaitWhileRequesterStays(platform::TcpConn& c) {
  return [&c](std::chrono::steady_clock::duration duration) -> Task<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (platform::Sleep(duration) || c.UntilPeerCloses());
    co_return first.index() == 0;
  };
}

// The page of a request that could be read.
Task<HTTPResponse> Answer(platform::TcpConn& c, const HTTPRequest& request,
                          const DebugPages& pages) {
  if (!DebugPages::Samples(request)) co_return co_await pages.Serve(request);
  platform::SourceQuota::Place place(SamplingPages(), c.RemoteAddr().address());
  if (!place.taken()) {
    HTTPResponse busy = TextStatus(503);
    busy.body = "503 Service Unavailable: too many sampling pages under way\n";
    co_return busy;
  }
  c.SetDeadlineIn(0);  // a sampling page takes its time
  auto serving = pages.Serve(request, WaitWhileRequesterStays(c));
  HTTPResponse response = co_await std::move(serving);
  c.SetDeadlineIn(kIoSeconds);
  co_return response;
}

// Reads the head; false when the client went away, timed out or sent too much (then it has
// been answered).
Task<bool> ReadHead(platform::TcpConn& c, std::string& head) {
  char buffer[2048];
  while (HeadEnd(head) == std::string::npos) {
    if (head.size() > kMaxRequestHead) {
      co_await c.Write(asio::buffer(FormatResponse(TextStatus(431), true)));
      co_return false;
    }
    auto [ec, n] = co_await c.ReadSome(asio::buffer(buffer));
    if (ec) co_return false;
    head.append(buffer, n);
  }
  co_return true;
}

Task<void> ServeConn(platform::AcceptedSocket socket, std::shared_ptr<const DebugPages> pages) {
  platform::TcpConn c(std::move(socket));
  c.SetDeadlineIn(kIoSeconds);
  std::string head;
  if (co_await ReadHead(c, head)) {
    HTTPRequest request;
    HTTPResponse response;
    if (ParseRequestHead(std::string_view(head).substr(0, HeadEnd(head)), request)) {
      response = TextStatus(400);
    } else {
      response = co_await Answer(c, request, *pages);
    }
    co_await c.Write(asio::buffer(FormatResponse(response, request.method != "HEAD")));
  }
  c.Close();
}

Task<void> ServeDebug(std::string address, std::shared_ptr<const DebugPages> pages) {
  platform::tcp::endpoint local;
  if (auto ec = co_await platform::ResolveTCP(address, local)) {
    platform::Log(ec);
    co_return;
  }
  auto listener = std::make_shared<platform::tcp::acceptor>(co_await asio::this_coro::executor);
  if (auto ec = platform::ListenTCP(local, *listener)) {
    platform::Log("debug pages: listen tcp " + platform::EndpointText(local) + ": " + ec.message());
    co_return;
  }
  const std::string where = platform::EndpointText(local);
  platform::Log("debug pages listening on " + where + ", TCP");
  // They show the command line and the process's insides: anybody who can reach them can read
  // them.
  if (!local.address().is_loopback()) {
    platform::Log("warning: the debug pages on " + where +
                  " can be reached from other hosts; give --listen 127.0.0.1:6060 to keep them "
                  "on this one");
  }
  std::function<Task<void>(platform::AcceptedSocket)> session =
      [pages](platform::AcceptedSocket s) { return ServeConn(std::move(s), pages); };
  auto serving = platform::ServeConnections(listener, std::move(session));
  platform::Log(co_await std::move(serving));
}

}  // namespace

void enableDebug(const std::string& address, std::vector<std::string> masked_cmdline) {
  socks5::Debug = true;
  platform::Tracing = true;
  auto pages = std::make_shared<const DebugPages>(std::move(masked_cmdline));
  platform::Spawn(platform::NewStrand(), ServeDebug(address, std::move(pages)));
}

}  // namespace cli
