// The native protocol's streams as the server and the client read them: the server's Accept
// (salt, frame 1 with its time stamp, token and destination) and the frames after it; the
// client's reading of the server's direction (salt, then frames).
//
// The first byte chooses the side (bit 0: the client's), the token check (bit 1) and whether
// the rest is the stream's wire bytes as they are (bit 2), which the length and tag checks meet,
// or plaintext frames that the harness seals with a fixed salt, so that what comes after the
// tag check is reached. Plaintext frames are a 2-byte header value, then (value - 16) payload
// bytes, fewer when the input ends first.
#include <array>
#include <memory>

#include "fuzz/native_fixture.h"
#include "tests/support/memory_conn.h"
#include "vexil/native/frame_relay.h"
#include "vexil/native/native_server_protocol.h"

namespace {

// The direction sealed as its writer would, but with any header value the input names.
std::string Sealed(fuzz::Input& in) {
  vexil::Salt salt = fuzz::FixedSalt();
  vexil::Key key;
  if (!fuzz::FixedSaltKey(key)) return {};
  vexil::FrameSealer sealer(key);
  vexil::Nonce nonce = vexil::NonceFromSalt(salt);
  std::string wire(salt.begin(), salt.end());
  while (!in.Empty()) {
    std::uint16_t value = in.U16();
    std::array<std::uint8_t, 2> header{std::uint8_t(value >> 8), std::uint8_t(value)};
    auto payload = in.Take(value < vexil::kTagSize ? 0 : value - vexil::kTagSize);
    std::vector<std::uint8_t> out(vexil::kSealedHeaderSize + payload.size() + vexil::kTagSize);
    nonce = vexil::NextNonce(nonce);
    if (sealer.SealBlock(nonce, header, out.data())) return {};
    nonce = vexil::NextNonce(nonce);
    if (sealer.SealBlock(nonce, payload, out.data() + vexil::kSealedHeaderSize)) return {};
    wire.append(out.begin(), out.end());
  }
  return wire;
}

platform::Task<void> Server(testsupport::MemoryConn& conn, bool token) {
  std::shared_ptr<plugin::TokenChecker> checker;
  if (token) checker = std::make_shared<fuzz::FixedToken>();
  vexil::NativeServerProtocol protocol(fuzz::kNativePassword, checker);
  std::string destination;
  std::unique_ptr<vexil::ServerStream> stream;
  if (co_await protocol.Accept(conn, destination, stream) || !stream) co_return;
  co_await fuzz::Drain(stream->FromClient());
}

platform::Task<void> Client(testsupport::MemoryConn& conn) {
  vexil::FrameSource fromServer(conn, fuzz::kNativePassword);
  co_await fuzz::Drain(fromServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t mode = in.Byte();
  std::string wire = (mode & 4) ? in.RestText() : Sealed(in);
  testsupport::MemoryConn conn(wire);
  if (mode & 1) {
    fuzz::Run(Client(conn));
  } else {
    fuzz::Run(Server(conn, mode & 2));
  }
  return 0;
}
