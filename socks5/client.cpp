/*
 * Carries out the client half of SOCKS5 in a fixed order: resolve the server's addresses, open and
 * negotiate one control connection, send one request on it. Negotiate fills TCPConn and Request
 * uses it without a check, so Request may only follow a successful Negotiate. Transport errors
 * come back unchanged; refusals by the server become the library's fixed errors.
 */
#include "socks5/client.h"

#include "platform/hostport.h"
#include "platform/resolve.h"
#include "socks5/dial.h"

namespace socks5 {

using platform::Task;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

Task<std::error_code> Client::NewClient(std::string addr, std::string userName,
                                        std::string password, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline, std::unique_ptr<Client>& out,
                                        cryptutil::Dialer* dialer) {
  // `out` is assigned only in the last step, so a failed lookup leaves the caller's pointer as it
  // was.
  auto c = std::make_unique<Client>();
  if (auto ec = co_await platform::ResolveTCP(addr, c->TCPAddr)) co_return ec;
  if (auto ec = co_await platform::ResolveUDP(addr, c->UDPAddr)) co_return ec;
  c->UserName = std::move(userName);
  c->Password = std::move(password);
  c->TCPTimeout = tcpTimeout;
  c->TCPDeadline = tcpDeadline;
  c->UDPDeadline = udpDeadline;
  c->dialer_ = dialer ? dialer : Dial;
  out = std::move(c);
  co_return std::error_code{};
}

Task<std::error_code> Client::Negotiate() {
  // The dialer gets the text of the endpoint resolved in NewClient, not the name, so a name is not
  // looked up twice.
  if (auto ec = co_await dialer_->DialTCP(platform::EndpointText(TCPAddr), TCPConn)) co_return ec;
  if (TCPTimeout != 0) {
    if (auto ec = TCPConn->SetKeepAlive(TCPTimeout)) co_return ec;
  }
  if (TCPDeadline != 0) {
    if (auto ec = TCPConn->SetDeadlineIn(TCPDeadline)) co_return ec;
  }
  // A user name without a password, or the reverse, counts as no credentials. Only one method is
  // offered, so the server can take it or refuse.
  std::uint8_t method =
      !UserName.empty() && !Password.empty() ? MethodUsernamePassword : MethodNone;
  NegotiationRequest offer{.Ver = SocksVer, .NMethods = 1, .Methods = {method}};
  if (auto ec = co_await offer.WriteTo(*TCPConn)) co_return ec;
  auto [ec, chosen] = co_await NewNegotiationReplyFrom(*TCPConn);
  if (ec) co_return ec;
  // A refusal of all methods also differs from the one offered, so it ends here too.
  if (chosen.Method != method) co_return ErrUnsupportMethod;
  if (method == MethodNone) co_return std::error_code{};
  co_return co_await Authenticate();
}

Task<std::error_code> Client::Authenticate() {
  // Lengths are taken modulo 256, as the one-byte fields hold them.
  UserPassNegotiationRequest credentials{.Ver = UserPassVer,
                                         .Ulen = static_cast<std::uint8_t>(UserName.size()),
                                         .Uname = Bytes(UserName),
                                         .Plen = static_cast<std::uint8_t>(Password.size()),
                                         .Passwd = Bytes(Password)};
  if (auto ec = co_await credentials.WriteTo(*TCPConn)) co_return ec;
  auto [ec, verdict] = co_await NewUserPassNegotiationReplyFrom(*TCPConn);
  if (ec) co_return ec;
  if (verdict.Status != UserPassStatusSuccess) co_return ErrUserPassAuth;
  co_return std::error_code{};
}

Task<Result<Reply>> Client::Request(const socks5::Request& request) {
  using R = Result<Reply>;
  if (auto ec = co_await request.WriteTo(*TCPConn)) co_return R{ec};
  R r = co_await NewReplyFrom(*TCPConn);
  if (r.ec) co_return r;
  // The server's own reason code is not passed on; only the trace of the reply keeps it.
  if (r.value.Rep != RepSuccess) co_return R{ErrHostUnreachable};
  co_return r;
}

}  // namespace socks5
