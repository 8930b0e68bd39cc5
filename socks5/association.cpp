// The UDP association procedure shared by every handler that serves UDP: the control
// connection waits for the end of its exchange; the end of an exchange wakes it.
#include <array>
#include <chrono>

#include "platform/hostport.h"
#include "platform/runtime.h"
#include "socks5/server.h"
#include "socks5/server_side.h"

namespace socks5 {
namespace {

using platform::Task;
using namespace asio::experimental::awaitable_operators;

// Ends when the client's control connection ends, or the upstream's when there is one.
Task<void> UntilAControlConnectionEnds(platform::Conn& conn, platform::Conn* upstream) {
  if (upstream == nullptr) {
    co_await conn.UntilPeerCloses();
  } else {
    co_await (conn.UntilPeerCloses() || upstream->UntilPeerCloses());
  }
}

}  // namespace

Task<std::error_code> Server::AssociateAndWait(platform::Conn& conn, const Request& request,
                                               platform::Conn* upstream) {
  platform::udp::endpoint declared;
  if (auto ec = co_await UDP(request, conn, ServerAddr, declared)) co_return ec;
  // The hold lasts as long as the association, not as long as the deadline the connection got
  // when it was accepted.
  conn.SetDeadline({});
  if (upstream != nullptr) upstream->SetDeadline({});
  if (declared.port() == 0) {
    // The client did not say where it sends from: hold the connection for the session time.
    if (UDPSessionTime != 0) {
      co_await (platform::Sleep(std::chrono::seconds(UDPSessionTime)) ||
                UntilAControlConnectionEnds(conn, upstream));
    }
    co_return std::error_code{};
  }
  auto waiter = std::make_shared<AssociateWaiter>(conn.get_executor());
  const std::string key = platform::EndpointText(declared);
  TCPUDPAssociate->Set(key, waiter);
  co_await (waiter->Wait() || UntilAControlConnectionEnds(conn, upstream));
  // Nobody is left to wake: the entry goes with its connection, not an hour later (unless a
  // newer association of the same address took its place).
  TCPUDPAssociate->DeleteIf(key, waiter);
  co_return std::error_code{};
}

void Server::EndAssociation(const std::string& clientAddr) {
  if (auto waiter = TCPUDPAssociate->Get(clientAddr)) (*waiter)->Signal();
}

}  // namespace socks5
