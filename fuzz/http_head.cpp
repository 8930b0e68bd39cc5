// The HTTP front's reading of a request head, in the order the front takes it: ReadHTTPHead
// (reads until the blank line, bounded), ParseHTTPHead (method and destination), the
// destination's address block, and the head forwarded for a plain request (ForwardedRequest).
// The first byte caps the bytes of each read (0: no cap), as the network splits a head.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "socks5/address.h"
#include "tests/support/memory_conn.h"
#include "vexil/seams/http_front.h"
#include "vexil/seams/http_head.h"

namespace {

platform::Task<void> Front(testsupport::MemoryConn& conn) {
  std::vector<std::uint8_t> buffer;
  if (co_await vexil::ReadHTTPHead(conn, buffer)) co_return;
  std::string method, destination;
  if (vexil::ParseHTTPHead(buffer, method, destination)) co_return;
  socks5::AddressBytes address;
  if (!socks5::ParseAddress(destination, address)) {
    std::vector<std::uint8_t> block;
    socks5::AppendAddress(address, block);
  }
  if (method != "CONNECT") static_cast<void>(vexil::ForwardedRequest(buffer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t cap = in.Byte();
  testsupport::MemoryConn conn(in.RestText());
  conn.SetMaxRead(cap);
  fuzz::Run(Front(conn));
  return 0;
}
