/*
 * Opens a TCP connection and negotiates "no authentication" on it. The caller's pointer is set
 * only when both steps succeed; after a failed negotiation the connection is closed and the
 * pointer left alone.
 */
#include "tunstack/minisocks/socks_conn.h"

#include <array>

#include "cryptutil/dial.h"
#include "tunstack/minisocks/errors.h"
#include "tunstack/minisocks/messages.h"

namespace minisocks {

platform::Task<std::error_code> AnonymousClientAuthenticator::ClientAuthenticate(SocksConn& conn) {
  static constexpr std::array<std::uint8_t, 3> kOffer = {kVersion, 1, kMethodNoAuth};
  conn.SetDeadline(platform::Clock::now() + conn.Timeout);
  if (auto r = co_await conn.Write(asio::buffer(kOffer)); r.ec) co_return r.ec;
  // The deadline is set anew, so the answer gets a full Timeout however long the write took.
  conn.SetDeadline(platform::Clock::now() + conn.Timeout);
  std::array<std::uint8_t, 2> answer{};
  if (auto r = co_await conn.ReadFull(asio::buffer(answer)); r.ec) co_return r.ec;
  // Only the bytes 5, 0 pass; otherwise both go into the error, so its text shows what the server
  // sent.
  if (answer[0] != kVersion || answer[1] != kMethodNoAuth) co_return Error(Errc::kAuthentication, answer[0], answer[1]);
  co_return std::error_code{};
}

platform::Task<std::error_code> SocksDialer::Dial(std::string_view address, std::unique_ptr<SocksConn>& out) {
  cryptutil::Dial dial(Timeout);
  std::unique_ptr<platform::TcpConn> tcp;
  if (auto ec = co_await dial.DialTCP(address, tcp)) co_return ec;
  auto conn = std::make_unique<SocksConn>(std::move(tcp), Timeout);
  if (auto ec = co_await Auth->ClientAuthenticate(*conn)) {
    conn->Close();
    co_return ec;
  }
  out = std::move(conn);
  co_return std::error_code{};
}

}  // namespace minisocks
