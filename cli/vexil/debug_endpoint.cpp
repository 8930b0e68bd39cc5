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
#include "platform/tcp_conn.h"
#include "platform/trace_line.h"
#include "socks5/trace.h"

namespace cli {
namespace {

using platform::Task;

// A client gets this long to send its request head, and again to take the response.
constexpr int kIoSeconds = 10;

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
      c.SetDeadlineIn(0);  // a sampling page takes its time
      response = co_await pages->Serve(request);
      c.SetDeadlineIn(kIoSeconds);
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
