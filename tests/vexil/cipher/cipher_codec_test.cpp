// The cipher variants' codecs: the UDP packet's checks, the address block at the start of a
// stream, and what the server and client put around the data of a stream.
#include "vexil/cipher/cipher_codec.h"

#include <gtest/gtest.h>

#include "cryptutil/errors.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"
#include "vexil/cipher/cipher_conn.h"
#include "vexil/cipher/cipher_relay.h"
#include "vexil/cipher/cipher_server_protocol.h"
#include "vexil/errors.h"

namespace vexil {
namespace {

using testsupport::BytesOf;
using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;
using testsupport::StringOf;
using Bytes = std::vector<std::uint8_t>;

// The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so none wraps at 256 and no two are equal: a key
// used in another order or only in part gives a different cipher stream.
const Key kKey = [] {
  Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = std::uint8_t(i * 7 + 1);
  return k;
}();

// Plaintext bytes run through CFB from the start under kKey and `iv`.
std::string CFB(std::string_view iv, std::string_view data, bool encrypt = true) {
  // Each call starts a new CFBStream, so text that belongs to one cipher stream has to be passed
  // in one piece. `encrypt` matters although both directions XOR with a key stream: CFB feeds the
  // ciphertext back, which is the output when encrypting and the input when decrypting.
  std::unique_ptr<CFBStream> s;
  EXPECT_FALSE(CFBStream::Make(kKey, BytesOf(iv), encrypt, s));
  std::string out(data);
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  s->Apply(p, p, out.size());
  return out;
}

TEST(CipherPacket, DecryptTableOfLengthsAndTypes) {
  const std::string v4 = FromHex("01 7f000001 0035");
  const std::string v6 = FromHex("04 00000000000000000000000000000001 0035");
  const std::string name = FromHex("03 05") + "a.com" + FromHex("0050");
  // Empty `data` marks a row that must be refused, so a row that should open needs at least one
  // data byte. An address and port with nothing behind them are a refusal, not an empty datagram.
  struct Case {
    const char* what;
    std::string plaintext;
    std::string addr, data;  // expected when it opens
  } cases[] = {
      {"nothing after the IV", "", "", ""},
      {"IPv4 cut short", FromHex("01 7f0000"), "", ""},
      {"IPv4, port, no data byte", v4, "", ""},
      {"IPv4 and one data byte", v4 + "x", FromHex("7f000001"), "x"},
      {"IPv6, port, no data byte", v6, "", ""},
      {"IPv6 and data", v6 + "hello", v6.substr(1, 16), "hello"},
      {"type 3 alone", FromHex("03"), "", ""},
      {"name of length 0", FromHex("03 00 0050") + "data", "", ""},
      {"name longer than the packet", FromHex("03 c8") + "short" + FromHex("0050"), "", ""},
      {"name, port, no data byte", name, "", ""},
      {"name and data", name + "dd", FromHex("05") + "a.com", "dd"},
      {"type 0", FromHex("00 7f000001 0035") + "x", "", ""},
      {"type 2", FromHex("02 7f000001 0035") + "x", "", ""},
      {"type 5", FromHex("05 7f000001 0035") + "x", "", ""},
  };
  for (const auto& c : cases) {
    Bytes packet;
    ASSERT_FALSE(EncryptCipherPacket(kKey, BytesOf(c.plaintext), packet));
    // The IV adds 16 bytes and CFB pads nothing: IPv4 with one data byte is 1 + 4 + 2 + 1 = 8
    // bytes of plaintext and 24 in the packet.
    ASSERT_EQ(packet.size(), 16 + c.plaintext.size());
    OpenedPacket p;
    std::error_code ec = DecryptCipherPacket(kKey, packet, p);
    if (c.data.empty()) {
      EXPECT_EQ(ec, Errc::kDataLengthError) << c.what;
      EXPECT_EQ(ec.message(), "Data length error");
      continue;
    }
    ASSERT_FALSE(ec) << c.what << ": " << ec.message();
    EXPECT_EQ(p.atyp, std::uint8_t(c.plaintext[0])) << c.what;
    // For a name, `addr` keeps its length byte: 05 and "a.com" are 6 bytes, so the port is at 1 +
    // 6 = 7. For IPv4 it is at 1 + 4 = 5.
    EXPECT_EQ(StringOf(p.addr), c.addr) << c.what;
    EXPECT_EQ(StringOf(p.port), c.plaintext.substr(1 + c.addr.size(), 2)) << c.what;
    EXPECT_EQ(StringOf(p.data), c.data) << c.what;
  }
}

TEST(CipherPacket, UnderAnIVIsTooShortAndExactlyAnIVHasNoData) {
  OpenedPacket p;
  // One byte separates two errors: 15 bytes cannot hold an IV, while 16 are a whole IV with an
  // empty plaintext, which fails as the first row of the table above does.
  Bytes fifteen(15, 9), sixteen(16, 9);
  std::error_code ec = DecryptCipherPacket(kKey, fifteen, p);
  EXPECT_EQ(ec, cryptutil::Errc::kDataTooShort);
  EXPECT_EQ(ec.message(), "crypt data is too short");
  EXPECT_EQ(DecryptCipherPacket(kKey, sixteen, p), Errc::kDataLengthError);
}

TEST(CipherPacket, EveryPacketHasAFreshIV) {
  const std::string plaintext = FromHex("01 7f000001 0035") + "same";
  Bytes a, b;
  ASSERT_FALSE(EncryptCipherPacket(kKey, BytesOf(plaintext), a));
  ASSERT_FALSE(EncryptCipherPacket(kKey, BytesOf(plaintext), b));
  // Key and plaintext are the same, so only the IV can make the packets differ; under a repeated
  // IV, CFB would give equal packets.
  EXPECT_NE(a, b);
  // The IV in front and CFB of the plaintext under it: what any peer of the variant opens.
  std::string iv(a.begin(), a.begin() + 16);
  EXPECT_EQ(CFB(iv, std::string(a.begin() + 16, a.end()), false), plaintext);
}

TEST(CipherStream, AddressBlockAtTheStartOfAStream) {
  const std::string v6 = FromHex("04 20010db8000000000000000000000001 01bb");
  struct Case {
    const char* what;
    std::string stream;
    std::error_code error;
    std::string block;  // and the rest stays unread
  } cases[] = {
      {"IPv4", FromHex("01 0a000001 0050") + "GET", {}, FromHex("01 0a000001 0050")},
      {"IPv6", v6 + "rest", {}, v6},
      {"name",
       FromHex("03 03") + "abc" + FromHex("0050") + "x",
       {},
       FromHex("03 03") + "abc" + FromHex("0050")},
      {"name of length 0", FromHex("03 00 0050") + "x", {}, ""},
      {"unknown type", FromHex("07 0a000001 0050"), Errc::kUnknownAddressType, ""},
      {"type 0", FromHex("00"), Errc::kUnknownAddressType, ""},
      {"empty stream", "", asio::error::eof, ""},
      {"IPv4 cut short", FromHex("01 0a0000"), asio::error::eof, ""},
      {"port cut short", FromHex("01 0a000001 00"), asio::error::eof, ""},
      {"name cut short", FromHex("03 05") + "ab", asio::error::eof, ""},
  };
  // Reads of one byte make ReadAddressBlock put its fields together from several reads. The result
  // and the error must not depend on how the stream is cut.
  for (std::size_t max_read : {0u, 1u}) {
    for (const auto& c : cases) {
      MemoryConn conn(c.stream);
      conn.SetMaxRead(max_read);
      // Starts with a stale byte: the name of length 0 succeeds with an empty block, which holds
      // only if the call clears what was there.
      Bytes block{9};
      std::error_code ec = RunTask(ReadAddressBlock(conn, block));
      EXPECT_EQ(ec, c.error) << c.what << ", reads of " << max_read;
      if (ec) continue;
      EXPECT_EQ(StringOf(block), c.block) << c.what;
      if (!c.block.empty()) {
        // Reading must stop exactly at the block's end: after the 7 bytes 01 0a000001 0050, "GET"
        // has to be left in the connection for whoever relays the data.
        EXPECT_EQ(conn.Unread(), c.stream.substr(c.block.size())) << c.what;
      }
    }
  }
  EXPECT_EQ(std::error_code(Errc::kUnknownAddressType).message(), "Unknown address type");
}

// A server's view of a client stream: the IV, then the encrypted block and data.
struct Accepted {
  std::error_code ec;
  std::string destination;
  // Null when the request is refused, but also when `ec` is clear and the name had length 0, so
  // `ec` alone does not tell that there is a stream.
  std::unique_ptr<ServerStream> stream;
};
Accepted Accept(MemoryConn& conn, bool sendsHead) {
  Accepted a;
  // The protocol object is gone when this function returns, while the tests use the stream
  // afterwards, so the stream must work without it. `conn` belongs to the caller and has to stay.
  CipherServerProtocol protocol(kKey, sendsHead);
  a.ec = RunTask(protocol.Accept(conn, a.destination, a.stream));
  return a;
}

std::string ReadSource(platform::RelaySource& source) {
  std::string out;
  for (;;) {
    std::vector<asio::const_buffer> data;
    std::error_code ec = RunTask(source.Read(data));
    // Data is taken before the error is looked at, so bytes that come with the last error are
    // kept. Any error ends the loop and is dropped; a test that needs to know which one has to
    // call Read itself.
    for (const auto& b : data) out.append(static_cast<const char*>(b.data()), b.size());
    if (ec) return out;
  }
}

TEST(CipherServer, AcceptReadsTheIVAndBlockAndRelaysTheRest) {
  const std::string iv(16, '\x42');
  // One CFB call covers the block and the data because they are one cipher stream. Decryption must
  // go on from right behind the block, or "first data" would come out garbled. The port 1f90 is
  // 8080.
  MemoryConn conn(iv + CFB(iv, FromHex("03 09") + "localhost" + FromHex("1f90") + "first data"));
  Accepted a = Accept(conn, false);
  ASSERT_FALSE(a.ec) << a.ec.message();
  EXPECT_EQ(a.destination, "localhost:8080");
  EXPECT_EQ(ReadSource(a.stream->FromClient()), "first data");
}

TEST(CipherServer, AcceptRefusals) {
  const std::string iv(16, '\x01');
  struct Case {
    const char* what;
    std::string wire;
    std::error_code error;
  } cases[] = {
      {"short IV", iv.substr(0, 10), asio::error::eof},
      {"IV only", iv, asio::error::eof},
      {"unknown type", iv + CFB(iv, FromHex("09 01020304 0050")), Errc::kUnknownAddressType},
      {"truncated block", iv + CFB(iv, FromHex("01 0102")), asio::error::eof},
      {"name of length 0: no destination, no error", iv + CFB(iv, FromHex("03 00 0050")), {}},
  };
  for (const auto& c : cases) {
    MemoryConn conn(c.wire);
    Accepted a = Accept(conn, true);
    EXPECT_EQ(a.ec, c.error) << c.what;
    EXPECT_TRUE(a.destination.empty()) << c.what;
    EXPECT_FALSE(a.stream) << c.what;
  }
}

// The reply stream of each variant, as its peers read it.
TEST(CipherServer, ReplyRunsOnTheClientsIVWithOrWithoutAHead) {
  const std::string iv(16, '\x07');
  const std::string reply = "the destination's answer, a few blocks long: 0123456789abcdef";
  for (bool sendsHead : {false, true}) {
    MemoryConn conn(iv + CFB(iv, FromHex("01 7f000001 0050")));
    Accepted a = Accept(conn, sendsHead);
    ASSERT_FALSE(a.ec);
    platform::RelaySink& sink = a.stream->ToClient();
    ASSERT_FALSE(RunTask(sink.Begin()));
    std::array<asio::const_buffer, 1> data{asio::buffer(reply)};
    ASSERT_FALSE(RunTask(sink.Write(data)));
    std::string wire = conn.Written();
    if (!sendsHead) {
      // The stream variant: the same key stream as the client's, from the IV afresh.
      EXPECT_EQ(CFB(iv, wire, false), reply);
      continue;
    }
    // Shadowsocks: 16 head bytes in their own write; a Shadowsocks client takes them as the IV
    // of the rest.
    ASSERT_EQ(conn.Writes().size(), 2u);
    ASSERT_EQ(conn.Writes()[0].size(), 16u);
    // CFB decrypts a block from the key and the 16 ciphertext bytes before it. The head stands
    // right before the reply, so taking it as the IV recovers the text without the client's IV.
    EXPECT_EQ(CFB(conn.Writes()[0], wire.substr(16), false), reply);
  }
}

TEST(CipherClient, DropsTheHeadOfAShadowsocksReply) {
  const std::string client_iv(16, '\x11'), server_iv(16, '\x22');
  const std::string reply = "data after a server's own IV";
  // A Shadowsocks server: its IV in clear, then its stream under that IV.
  for (std::size_t max_read : {0u, 1u, 7u}) {
    MemoryConn conn(server_iv + CFB(server_iv, reply));
    conn.SetMaxRead(max_read);
    std::unique_ptr<CipherConn> cc;
    ASSERT_FALSE(CipherConn::NewCipherConn(conn, kKey, BytesOf(client_iv), cc));
    // `cc` decrypts from the client's IV, though the server used its own. The first 16 bytes come
    // out as garbage, but by then the server's IV has passed through as ciphertext, and CFB
    // decrypts all that follows correctly. The source only has to discard those 16 bytes.
    HeadDroppingSource source(*cc);
    EXPECT_EQ(ReadSource(source), reply) << max_read;
  }
  // A stream that ends inside the head gives nothing and ends with the read's error.
  MemoryConn conn(server_iv.substr(0, 9));
  std::unique_ptr<CipherConn> cc;
  ASSERT_FALSE(CipherConn::NewCipherConn(conn, kKey, BytesOf(client_iv), cc));
  HeadDroppingSource source(*cc);
  std::vector<asio::const_buffer> data;
  EXPECT_EQ(RunTask(source.Read(data)), asio::error::eof);
  EXPECT_TRUE(data.empty());
}

}  // namespace
}  // namespace vexil
