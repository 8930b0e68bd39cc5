// Every SOCKS5 reader, on both sides. The first byte chooses:
//   0: the server's negotiation and request, without credentials (Server::Negotiate, GetRequest);
//   1: the same with a user name and password (method 2 and its sub-negotiation);
//   2: the client's readers in the order the client meets them: method reply, user/password
//      reply, request reply;
//   3: a UDP datagram (NewDatagramFromBytes), written back out as the relay does.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "socks5/server.h"
#include "socks5/socks5.h"
#include "tests/support/memory_conn.h"

namespace {

platform::Task<void> Server(testsupport::MemoryConn& conn, bool credentials) {
  auto server = std::make_shared<socks5::Server>();
  if (credentials) {
    server->Method = socks5::MethodUsernamePassword;
    server->UserName = "user";
    server->Password = "secret";
  }
  if (co_await server->Negotiate(conn)) co_return;
  auto [ec, request] = co_await server->GetRequest(conn);
  if (!ec) static_cast<void>(request.Address());
}

platform::Task<void> Client(testsupport::MemoryConn& conn) {
  if ((co_await socks5::NewNegotiationReplyFrom(conn)).ec) co_return;
  if ((co_await socks5::NewUserPassNegotiationReplyFrom(conn)).ec) co_return;
  auto [ec, reply] = co_await socks5::NewReplyFrom(conn);
  if (!ec) static_cast<void>(reply.Address());
}

void Datagram(std::span<const std::uint8_t> bytes) {
  auto [ec, datagram] = socks5::NewDatagramFromBytes(bytes);
  if (ec) return;
  static_cast<void>(datagram.Address());
  fuzz::Touch(datagram.Data);
  std::vector<std::uint8_t> out(datagram.Size());
  if (datagram.WriteBytes(out) != out.size() || datagram.Bytes() != out) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t mode = in.Byte() % 4;
  if (mode == 3) {
    Datagram(in.Rest());
    return 0;
  }
  testsupport::MemoryConn conn(in.RestText());
  if (mode == 2) {
    fuzz::Run(Client(conn));
  } else {
    fuzz::Run(Server(conn, mode == 1));
  }
  return 0;
}
