// The stream and Shadowsocks variants as their servers and clients read them: the server's
// Accept (IV, then the encrypted address block) and the stream after it; the Shadowsocks
// client's dropping of the server's 16-byte head; UDP packets (IV, then type, address, port
// and data).
//
// The first byte chooses what is read (bits 0-1: the server's stream, the Shadowsocks client's
// reply stream, a packet) and whether the rest is the wire bytes as they are (bit 2) or the
// plaintext that the harness encrypts under a fixed IV. The stream has no integrity check, so
// raw input reaches everything too, only less directly.
#include <array>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "tests/support/memory_conn.h"
#include "vexil/cipher/cipher_codec.h"
#include "vexil/cipher/cipher_conn.h"
#include "vexil/cipher/cipher_relay.h"
#include "vexil/cipher/cipher_server_protocol.h"

namespace {

const vexil::Key kKey = [] {
  vexil::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i * 37 + 11);
  return k;
}();

std::vector<std::uint8_t> Encrypted(std::span<const std::uint8_t> plain) {
  std::array<std::uint8_t, vexil::kCipherIVSize> iv{};
  iv.fill(9);
  std::unique_ptr<vexil::CFBStream> stream;
  if (vexil::CFBStream::Make(kKey, iv, true, stream)) return {};
  std::vector<std::uint8_t> wire(iv.begin(), iv.end());
  wire.resize(iv.size() + plain.size());
  stream->Apply(plain.data(), wire.data() + iv.size(), plain.size());
  return wire;
}

platform::Task<void> Server(testsupport::MemoryConn& conn, bool sendsHead) {
  vexil::CipherServerProtocol protocol(kKey, sendsHead);
  std::string destination;
  std::unique_ptr<vexil::ServerStream> stream;
  if (co_await protocol.Accept(conn, destination, stream) || !stream) co_return;
  co_await fuzz::Drain(stream->FromClient());
}

// The reply stream as a Shadowsocks client reads it (its IV is the server's, as the wire has it).
platform::Task<void> Client(testsupport::MemoryConn& conn) {
  std::array<std::uint8_t, vexil::kCipherIVSize> iv;
  if ((co_await conn.ReadFull(asio::buffer(iv))).ec) co_return;
  std::unique_ptr<vexil::CipherConn> cc;
  if (vexil::CipherConn::NewCipherConn(conn, kKey, iv, cc)) co_return;
  vexil::HeadDroppingSource source(*cc);
  co_await fuzz::Drain(source);
}

void Packet(std::vector<std::uint8_t>& packet) {
  vexil::OpenedPacket out;
  if (vexil::DecryptCipherPacket(kKey, packet, out)) return;
  for (auto field : {out.addr, out.port, out.data}) fuzz::Touch(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t mode = in.Byte();
  auto rest = in.Rest();
  std::vector<std::uint8_t> wire =
      (mode & 4) ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : Encrypted(rest);
  switch (mode & 3) {
    case 0:
    case 3: {
      testsupport::MemoryConn conn(fuzz::Text(wire));
      fuzz::Run(Server(conn, mode & 3));
      break;
    }
    case 1: {
      testsupport::MemoryConn conn(fuzz::Text(wire));
      fuzz::Run(Client(conn));
      break;
    }
    case 2:
      Packet(wire);
      break;
  }
  return 0;
}
