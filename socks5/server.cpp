/*
 * Runs the server side of SOCKS5. The listeners pass each accepted socket to ServeConn and each
 * datagram to ServeDatagram. A connection is negotiated, its request read and checked, and then
 * given to the handler; a datagram is admitted, parsed and given to the same handler. The two
 * paths meet in the server's state: the exchange table, the association waiters and the
 * mutex-guarded counts of authenticated UDP clients. NewClassicServer has to come before any Run
 * call, because it resolves the addresses and creates the tables.
 */
#include "socks5/server.h"

#include <algorithm>
#include <optional>

#include "platform/conn_record.h"
#include "platform/flood_log.h"
#include "platform/hostport.h"
#include "platform/log.h"
#include "platform/read_ahead_conn.h"
#include "platform/trace_line.h"
#include "platform/resolve.h"
#include "platform/runtime.h"
#include "socks5/default_handle.h"
#include "socks5/server_side.h"

namespace socks5 {

using platform::Task;

namespace {

// False for different lengths too, as both ranges are given with their ends. The cast matters
// where char is signed: the byte 0xE9 is 233, but the same char would compare as -23.
bool SameBytes(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// The handler of a server whose loops were started without Run.
const std::shared_ptr<Handler>& Fallback() {
  // Created on first use and shared by every server that has no handler of its own; DefaultHandle
  // has no data members that they could disturb.
  static const std::shared_ptr<Handler> handle = std::make_shared<DefaultHandle>();
  return handle;
}

}  // namespace

// Counts a control connection's peer among the authenticated UDP clients while it is served.
class UDPClientHold {
 public:
  // An empty address makes both constructor and destructor do nothing. Otherwise the destructor
  // undoes the count on every way out, including an exception or a cancelled coroutine.
  UDPClientHold(Server& server, std::optional<asio::ip::address> ip)
      : server_(server), ip_(std::move(ip)) {
    if (ip_) server_.AddUDPClient(*ip_);
  }
  ~UDPClientHold() {
    if (ip_) server_.RemoveUDPClient(*ip_);
  }
  // A copy would remove the same client twice.
  UDPClientHold(const UDPClientHold&) = delete;
  UDPClientHold& operator=(const UDPClientHold&) = delete;

 private:
  Server& server_;
  std::optional<asio::ip::address> ip_;
};

Task<std::error_code> Server::NewClassicServer(std::string addr, std::string ip,
                                               std::string userName, std::string password,
                                               int tcpTimeout, int tcpDeadline, int udpDeadline,
                                               int udpSessionTime, std::shared_ptr<Server>& out) {
  // Split first: a malformed address fails before any lookup, and the port is needed again for
  // ServerAddr.
  platform::HostPort hp;
  if (auto ec = platform::SplitHostPort(addr, hp)) co_return ec;
  auto s = std::make_shared<Server>();
  if (auto ec = co_await platform::ResolveTCP(addr, s->TCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(addr, s->UDPAddr)) co_return ec;
  // Joins the separate `ip` with the port of `addr`, so the address that AssociateAndWait uses can
  // differ in host from the one listened on.
  if (auto ec = co_await platform::ResolveUDP(platform::JoinHostPort(ip, hp.port), s->ServerAddr)) {
    co_return ec;
  }
  // The same rule as in the client: credentials count only when both parts are set.
  s->Method = !userName.empty() && !password.empty() ? MethodUsernamePassword : MethodNone;
  s->UserName = std::move(userName);
  s->Password = std::move(password);
  s->TCPTimeout = tcpTimeout;
  s->TCPDeadline = tcpDeadline;
  s->UDPDeadline = udpDeadline;
  s->UDPSessionTime = udpSessionTime;
  auto ex = platform::Io().get_executor();
  s->UDPExchanges = std::make_shared<platform::ExchangeTable>(ex, udpDeadline);
  s->UDPExchanges->CountUnder(platform::Service(platform::EndpointText(s->UDPAddr)));
  s->TCPUDPAssociate = std::make_unique<AssociateCache>(ex);
  out = std::move(s);
  co_return std::error_code{};
}

Task<std::error_code> Server::Negotiate(platform::Conn& conn) {
  auto [ec, offer] = co_await NewNegotiationRequestFrom(conn);
  if (ec) co_return ec;
  // The server accepts just its one configured method, so the order of the client's offers plays
  // no part. With credentials set, a client that offers only "none" is refused.
  if (std::find(offer.Methods.begin(), offer.Methods.end(), Method) == offer.Methods.end()) {
    NegotiationReply refusal{.Ver = SocksVer, .Method = MethodUnsupportAll};
    if (auto wec = co_await refusal.WriteTo(conn)) co_return wec;
    co_return ErrNoAcceptableMethod;
  }
  NegotiationReply chosen{.Ver = SocksVer, .Method = Method};
  if (auto wec = co_await chosen.WriteTo(conn)) co_return wec;
  if (Method == MethodNone) co_return std::error_code{};

  auto [uec, credentials] = co_await NewUserPassNegotiationRequestFrom(conn);
  if (uec) co_return uec;
  bool ok = SameBytes(credentials.Uname, UserName) && SameBytes(credentials.Passwd, Password);
  UserPassNegotiationReply verdict{
      .Ver = UserPassVer, .Status = ok ? UserPassStatusSuccess : UserPassStatusFailure};
  // The verdict is sent on failure as well, before the error makes ServeConn close the connection,
  // so the client learns why.
  if (auto wec = co_await verdict.WriteTo(conn)) co_return wec;
  co_return ok ? std::error_code{} : ErrUserPassAuth;
}

Task<Result<Request>> Server::GetRequest(platform::Conn& conn) {
  Result<Request> r = co_await NewRequestFrom(conn);
  if (r.ec) co_return r;
  const auto& commands = SupportedCommands;
  if (std::find(commands.begin(), commands.end(), r.value.Cmd) != commands.end()) co_return r;
  // If the refusal cannot be written, that transport error is returned instead of ErrUnsupportCmd.
  if (auto ec = co_await WriteFailureReply(conn, r.value.Atyp, RepCommandNotSupported)) {
    co_return Result<Request>{ec};
  }
  co_return Result<Request>{ErrUnsupportCmd};
}

Task<std::error_code> Server::Run(std::shared_ptr<Handler> handler) {
  // Set before the listeners start, since each session asks CurrentHandler for it when it begins.
  Handle = handler ? std::move(handler) : std::make_shared<DefaultHandle>();
  listeners_->SetAcceptedKeepAlive(TCPTimeout);
  // Run is a plain function that returns the listeners' task, so the handler and keep-alive are
  // set at the call itself, not when the task is awaited.
  return listeners_->Serve(TCPAddr, ConnSession(), UDPAddr, DatagramSession());
}

Task<std::error_code> Server::RunTCPServer() {
  listeners_->SetAcceptedKeepAlive(TCPTimeout);
  return listeners_->ServeTCP(TCPAddr, ConnSession());
}

Task<std::error_code> Server::RunUDPServer() {
  return listeners_->ServeUDP(UDPAddr, DatagramSession());
}

std::shared_ptr<Handler> Server::CurrentHandler() const { return Handle ? Handle : Fallback(); }

platform::Listeners::ConnSession Server::ConnSession() {
  // The closure owns a share of the server, so the server cannot go away while a listener still
  // holds the closure.
  return [self = shared_from_this()](platform::AcceptedSocket s) {
    return ServeConn(self, self->CurrentHandler(), std::move(s));
  };
}

platform::DatagramSession Server::DatagramSession() {
  return [self = shared_from_this()](platform::udp::endpoint from,
                                     std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
    return ServeDatagram(self, self->CurrentHandler(), from, std::move(buffer), n);
  };
}

// `self` and `handler` are taken by value: they live in the coroutine's frame and keep both
// objects alive until the session ends.
Task<void> Server::ServeConn(std::shared_ptr<Server> self, std::shared_ptr<Handler> handler,
                             platform::AcceptedSocket socket) {
  platform::TcpConn tcp(std::move(socket), self->TCPTimeout);
  // The greeting and the request are read field by field: through a small buffer, they take
  // one system call each, and bytes sent behind the request stay for the relay.
  platform::ReadAheadConn conn(tcp);
  if (auto ec = co_await self->ServeRequest(*handler, conn)) {
    // Noted and logged before Close, while the connection is still open.
    platform::NoteFailure(conn, ec);
    // The protocol's fixed texts stay as they are, with the client they concern in front.
    platform::Log("client " + platform::EndpointText(tcp.RemoteAddr()) + ": " + ec.message());
  }
  conn.Close();
}

Task<std::error_code> Server::ServeRequest(Handler& handler, platform::Conn& conn) {
  if (TCPTimeout != 0) {
    if (auto ec = conn.SetKeepAlive(TCPTimeout)) co_return ec;
  }
  if (TCPDeadline != 0) {
    // One deadline covers negotiation and request together, and stays in force for the handler
    // unless it changes it, as AssociateAndWait does.
    if (auto ec = conn.SetDeadlineIn(TCPDeadline)) co_return ec;
  }
  if (auto ec = co_await Negotiate(conn)) co_return ec;
  auto [ec, request] = co_await GetRequest(conn);
  if (ec) co_return ec;
  // An association's control connection goes nowhere: its datagrams trace their exchanges.
  // The account's destination is read only by its trace line: no text is made without it.
  if (request.Cmd == CmdConnect && platform::Tracing) {
    platform::NoteDestination(conn, request.Address());
  }
  std::optional<asio::ip::address> udp_client;
  // Without credentials ServeDatagram does not look at the counts, so there is nothing to add.
  if (Method == MethodUsernamePassword && request.Cmd == CmdUDP) {
    udp_client = conn.RemoteAddr().address();
  }
  // Counted before the handler runs, so that the client's first datagram after the reply is
  // already admitted. The hold is released only after TCPHandle has finished, because the await
  // completes before the locals are destroyed.
  UDPClientHold hold(*this, udp_client);
  co_return co_await handler.TCPHandle(*this, conn, request);
}

Task<void> Server::ServeDatagram(std::shared_ptr<Server> self, std::shared_ptr<Handler> handler,
                                 platform::udp::endpoint from,
                                 std::unique_ptr<std::uint8_t[]> buffer, std::size_t n) {
  // Without credentials anybody may send; with them, only a client whose authenticated
  // UDP ASSOCIATE is being served.
  if (self->Method == MethodUsernamePassword && !self->IsUDPClient(from.address())) co_return;
  // Anybody can send bad datagrams by the thousand: their lines are bounded.
  auto [ec, datagram] = NewDatagramFromBytes({buffer.get(), n});
  if (ec) {
    platform::DatagramFailures().Log(ec.message());
    co_return;
  }
  // Fragments are not put together again: any datagram with a non-zero fragment number is dropped
  // whole.
  if (datagram.Frag != 0) {
    platform::DatagramFailures().Log("Ignore frag " + std::to_string(datagram.Frag));
    co_return;
  }
  // The datagram's data points into `buffer`, which this frame owns, so a handler that needs the
  // bytes after it returns must copy them.
  if (auto hec = co_await handler->UDPHandle(*self, from, datagram)) {
    platform::DatagramFailures().Log(hec.message());
  }
}

std::error_code Server::Stop() {
  listeners_->Stop();
  return {};
}

void Server::AddUDPClient(const asio::ip::address& ip) {
  std::lock_guard lock(udp_clients_mutex_);
  // A count, not a flag, as one address may hold several associations: with two, the end of the
  // first leaves 1 and the client stays admitted. Unmap gives an IPv4 address and its IPv6-mapped
  // form the same key, whichever form each socket reports.
  ++udp_clients_[platform::Unmap(ip)];
}

void Server::RemoveUDPClient(const asio::ip::address& ip) {
  std::lock_guard lock(udp_clients_mutex_);
  auto it = udp_clients_.find(platform::Unmap(ip));
  // An entry goes when its count reaches zero, so presence in the map means at least one
  // association, which is all that IsUDPClient tests. An unknown address is ignored.
  if (it != udp_clients_.end() && --it->second <= 0) udp_clients_.erase(it);
}

bool Server::IsUDPClient(const asio::ip::address& ip) const {
  std::lock_guard lock(udp_clients_mutex_);
  return udp_clients_.contains(platform::Unmap(ip));
}

}  // namespace socks5
