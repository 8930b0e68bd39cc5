// The minimal SOCKS5 client's messages over an in-memory connection: requests as bytes, replies
// read exactly, the method negotiation, and UDP request headers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/buffer_pool.h"
#include "platform/relay.h"
#include "platform/tcp_conn.h"
#include "tests/socks5/loopback.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"
#include "tunstack/minisocks/messages.h"
#include "tunstack/minisocks/socks_conn.h"
#include "tunstack/minisocks/udp_request.h"

namespace {

using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;

// Both outcomes are checked on a fresh connection: either the complete request goes out, or an
// error comes back and the connection has seen nothing.
TEST(WriteSocksRequest, WritesOneMessage) {
  struct Case {
    const char* name;
    std::uint8_t cmd, type;
    const char* host;
    std::uint16_t port;
    std::string bytes;  // hex, or the error text when it starts with '!'
  };
  // A request is version 5, command, a zero byte, address type, address, and the port with its
  // high byte first, so 443 ends as 01 bb. A domain has its length in front, as in 04 for "ab.c".
  // An IPv4 host sent as type 4 takes the mapped form, ten zero bytes and ff ff before its four.
  const std::vector<Case> cases = {
      {"CONNECT to IPv4", 1, 1, "203.0.113.7", 443, "05 01 00 01 cb 00 71 07 01 bb"},
      {"UDP ASSOCIATE to 0.0.0.0", 3, 1, "0.0.0.0", 0, "05 03 00 01 00 00 00 00 00 00"},
      {"domain", 1, 3, "ab.c", 80, "05 01 00 03 04 61 62 2e 63 00 50"},
      {"IPv4 host as IPv6 type", 1, 4, "1.2.3.4", 1,
       "05 01 00 04 00 00 00 00 00 00 00 00 00 00 ff ff 01 02 03 04 00 01"},
      {"IPv6", 1, 4, "2001:db8::1", 2, "05 01 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 00 02"},
      {"not an IP for type 1", 1, 1, "example.com", 80, "!Invalid host example.com"},
      {"unknown type", 1, 2, "1.2.3.4", 80, "!Unknown address type 0x02"},
  };
  for (const auto& c : cases) {
    MemoryConn conn;
    minisocks::SocksRequest request{c.cmd, c.type, c.host, c.port};
    minisocks::WriteResult r = RunTask(minisocks::WriteSocksRequest(conn, request));
    if (c.bytes[0] == '!') {
      EXPECT_EQ(r.error.message(), c.bytes.substr(1)) << c.name;
      // The host and type must be checked before the first write; a request broken off halfway
      // would leave the server waiting for the rest.
      EXPECT_TRUE(conn.Writes().empty()) << c.name;
      continue;
    }
    EXPECT_FALSE(r.error) << c.name << ": " << r.error.message();
    ASSERT_EQ(conn.Writes().size(), 1u) << c.name;  // one write
    EXPECT_EQ(conn.Writes()[0], FromHex(c.bytes)) << c.name;
    EXPECT_EQ(r.n, conn.Writes()[0].size()) << c.name;
  }
}

// A domain's length travels in one byte: a longer name is refused rather than sent with its
// length cut to 8 bits (which would make the server read part of the name as the port).
TEST(WriteSocksRequest, RefusesADomainLongerThan255Bytes) {
  struct Case {
    std::size_t length;
    std::string error;
  };
  // Cut to 8 bits, the lengths 256, 300 and 511 would be 0, 44 and 255. The last would look like a
  // valid full-length name, so a check made after the cut would miss it.
  const Case cases[] = {
      {255, ""},
      {256, "Domain name too long: 256 bytes"},
      {300, "Domain name too long: 300 bytes"},
      {511, "Domain name too long: 511 bytes"},
  };
  for (const auto& c : cases) {
    MemoryConn conn;
    const std::string domain(c.length, 'd');
    minisocks::SocksRequest request{minisocks::kCmdConnect, minisocks::kAddrDomain, domain, 80};
    minisocks::WriteResult r = RunTask(minisocks::WriteSocksRequest(conn, request));
    EXPECT_EQ(r.error ? r.error.message() : "", c.error) << c.length;
    if (r.error) {
      EXPECT_TRUE(conn.Writes().empty()) << c.length;
      const std::uint8_t data[] = {'x'};
      auto packed = minisocks::PackUDPRequest({0, minisocks::kAddrDomain, domain, 53, data});
      // PackUDPRequest returns only bytes and has no way to report an error. For the same name it
      // leaves out both the length byte and the address, so the port follows the type directly.
      EXPECT_EQ(packed, (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 53, 'x'})) << c.length;
      continue;
    }
    ASSERT_EQ(conn.Writes().size(), 1u);
    EXPECT_EQ(conn.Writes()[0], FromHex("05 01 00 03 ff") + domain + FromHex("00 50"));
  }
}

// The reply's length is known only from its address type and, for a domain, its length byte, so it
// has to be read in steps. The cases cover each form and the points where reading stops with an
// error.
TEST(ReadSocksReply, ReadsExactlyTheReply) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;
    std::uint8_t rep, type;
    std::string host;
    std::uint16_t port;
  };
  const std::string domain255(255, 'd');
  // A refusal with code 5 comes back without an error, so callers must look at Rep themselves. An
  // empty domain is accepted too. Ports have the high byte first: 04 38 is 1080.
  const std::vector<Case> cases = {
      {"IPv4", FromHex("05 00 00 01 7f 00 00 01 04 38"), "", 0, 1, "127.0.0.1", 1080},
      {"refused, not judged", FromHex("05 05 00 01 00 00 00 00 00 00"), "", 5, 1, "0.0.0.0", 0},
      {"IPv6", FromHex("05 00 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 00 35"), "", 0, 4, "2001:db8::1", 53},
      {"IPv4-mapped IPv6 shown dotted", FromHex("05 00 00 04 00 00 00 00 00 00 00 00 00 00 ff ff 0a 00 00 01 00 35"), "", 0, 4, "10.0.0.1", 53},
      {"domain of 255 bytes", FromHex("05 00 00 03 ff") + domain255 + FromHex("00 50"), "", 0, 3, domain255, 80},
      {"empty domain", FromHex("05 00 00 03 00 00 50"), "", 0, 3, "", 80},
      {"version 4", FromHex("04 00 00 01 7f 00 00 01 04 38"), "Unsupported version 0x04", 0, 0, "", 0},
      {"address type 2", FromHex("05 00 00 02 7f 00 00 01 04 38"), "Unknown address type 0x02", 0, 0, "", 0},
      {"cut short in the port", FromHex("05 00 00 01 7f 00 00 01 04"), "End of file", 0, 0, "", 0},
  };
  // These bytes stand for the proxied stream. A reader that took more than the reply would swallow
  // their start, and the user of the connection would never see them.
  const std::string after = "stream data after the reply";
  for (const auto& c : cases) {
    MemoryConn conn;
    for (char ch : c.input) conn.AddInput(std::string(1, ch));  // one byte per read at worst
    // Failing cases get no further input: in the one cut short, the first byte of the stream would
    // otherwise be taken for the missing half of the port.
    if (c.error.empty()) conn.AddInput(after);
    minisocks::ReplyResult r = RunTask(minisocks::ReadSocksReply(conn));
    if (!c.error.empty()) {
      EXPECT_EQ(r.ec.message(), c.error) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ec) << c.name << ": " << r.ec.message();
    EXPECT_EQ(r.reply.Rep, c.rep) << c.name;
    EXPECT_EQ(r.reply.HostType, c.type) << c.name;
    EXPECT_EQ(r.reply.BndHost, c.host) << c.name;
    EXPECT_EQ(r.reply.BndPort, c.port) << c.name;
    EXPECT_EQ(conn.Unread(), after) << c.name;
  }
}

// The client offers a single method, so the only acceptable answer is version 5 with method 0. Any
// other pair is an error that names both bytes, and an answer that ends early passes on the read
// error.
TEST(AnonymousClientAuthenticator, AcceptsOnlyNoAuthentication) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"5, 0", FromHex("05 00"), ""},
      {"5, 255", FromHex("05 ff"), "Fail to pass anonymous authentication: (0x05, 0xff)"},
      {"5, 2", FromHex("05 02"), "Fail to pass anonymous authentication: (0x05, 0x02)"},
      {"4, 0", FromHex("04 00"), "Fail to pass anonymous authentication: (0x04, 0x00)"},
      {"cut short", FromHex("05"), "End of file"},
  };
  for (const auto& c : cases) {
    auto memory = std::make_unique<MemoryConn>(c.answer);
    // The reference is taken before the pointer moves into conn, which owns the connection from
    // then on. It is valid only while conn lives.
    MemoryConn& raw = *memory;
    minisocks::SocksConn conn(std::move(memory), std::chrono::seconds(1));
    minisocks::AnonymousClientAuthenticator auth;
    std::error_code ec = RunTask(auth.ClientAuthenticate(conn));
    EXPECT_EQ(ec ? ec.message() : "", c.error) << c.name;
    // The greeting is version 5, one method, method 0. It is the same in every case because it is
    // sent before the answer is read.
    EXPECT_EQ(raw.Written(), FromHex("05 01 00")) << c.name;
    // The deadline is not cleared after success or failure, so whoever goes on using the
    // connection has to replace it.
    EXPECT_NE(raw.Deadline(), platform::Clock::time_point{}) << c.name;  // left as set
  }
}

// A relay reading through a SocksConn waits for data without a buffer, as it does on the
// connection underneath, and gets the bytes as they came.
TEST(SocksConn, IdleRelayHoldsNoBuffer) {
  asio::io_context io;
  auto [peer, end] = loopback::ConnectedPair();
  platform::tcp::socket socket(io);
  // The socket closes the descriptor it is given, so it gets a duplicate and end keeps its own.
  socket.assign(platform::tcp::v4(), ::dup(end.get()));
  minisocks::SocksConn conn(std::make_unique<platform::TcpConn>(std::move(socket)),
                            std::chrono::seconds(1));
  platform::ConnSource source(conn);
  std::vector<asio::const_buffer> data;
  std::optional<std::error_code> read;
  // The count is compared with its value just before the read, so buffers already out on this
  // thread do not disturb the test.
  const std::ptrdiff_t before = platform::PooledBuffer::OutOnThisThread();
  // The coroutine writes to read and data through references, so both are declared before it
  // starts and outlive the loop that drives it.
  asio::co_spawn(
      io, [&]() -> platform::Task<void> { read = co_await source.Read(data); }, asio::detached);
  // poll runs what is ready without blocking, which takes the coroutine as far as its wait for
  // data and no further.
  io.poll();
  ASSERT_FALSE(read) << "nothing was sent, yet the read ended";
  // This has to be checked while the read is pending; a buffer taken before the wait would be
  // counted here, and every idle relay would hold one.
  EXPECT_EQ(platform::PooledBuffer::OutOnThisThread(), before);

  const std::string sent = "bytes after the idle time";
  ASSERT_EQ(::send(peer.get(), sent.data(), sent.size(), 0), ssize_t(sent.size()));
  // Each turn waits at most 5 seconds for one handler and gets 0 if none ran, so a lost wake-up
  // ends the loop and fails below instead of hanging the test.
  while (!read && io.run_one_for(std::chrono::seconds(5)) > 0) {
  }
  ASSERT_TRUE(read) << "the bytes never arrived";
  EXPECT_FALSE(*read) << read->message();
  std::string got;
  // The read may hand over its bytes in several buffers, so they are joined in order before
  // comparing.
  for (const auto& b : data) got.append(static_cast<const char*>(b.data()), b.size());
  EXPECT_EQ(got, sent);
}

TEST(SocksUDPRequest, PacksTheHeader) {
  const std::uint8_t data[] = {'a', 'b', 'c'};
  auto bytes = minisocks::PackUDPRequest({0, 1, "8.8.8.8", 53, data});
  // Two zero bytes, the fragment number, the address type, the address, the port with its high
  // byte first, then the data.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 8, 8, 8, 8, 0, 53, 'a', 'b', 'c'}));
  auto domain = minisocks::PackUDPRequest({2, 3, "ab", 80, {}});
  EXPECT_EQ(domain, (std::vector<std::uint8_t>{0, 0, 2, 3, 2, 'a', 'b', 0, 80}));
  auto bad_host = minisocks::PackUDPRequest({0, 1, "nope", 53, data});
  // A host that does not fit its type gives no error either: the address is left out and the port
  // follows the type, which makes the message four bytes shorter than a valid one.
  EXPECT_EQ(bad_host, (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 53, 'a', 'b', 'c'}));
}

TEST(SocksUDPRequest, ParsesWhatIsThere) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;
    std::uint8_t frag, type;
    std::string host;
    std::uint16_t port;
    std::string data;
  };
  // Only input below 9 bytes is an error. Beyond that, a field that is cut short stays empty or
  // zero, and so do the ones after it: the cut domain claims 9 bytes where 4 follow, so host, port
  // and data are all blank. Callers must therefore check the fields even when ec is clear.
  const std::vector<Case> cases = {
      {"8 bytes", FromHex("00 00 00 01 08 08 08 08"), "Invalid UDP Request: only 8 bytes data", 0, 0, "", 0, ""},
      {"9 bytes, port cut short", FromHex("00 00 00 01 08 08 08 08 00"), "", 0, 1, "8.8.8.8", 0, ""},
      {"IPv4 with data", FromHex("00 00 01 01 08 08 08 08 00 35 61 62"), "", 1, 1, "8.8.8.8", 53, "ab"},
      {"domain", FromHex("00 00 00 03 02 61 62 00 50 7a"), "", 0, 3, "ab", 80, "z"},
      {"domain cut short", FromHex("00 00 00 03 09 61 62 63 64"), "", 0, 3, "", 0, ""},
      {"IPv6 cut short", FromHex("00 00 00 04 20 01 0d b8 00"), "", 0, 4, "", 0, ""},
      {"unknown type takes the port next", FromHex("00 00 00 07 00 35 61 62 63"), "", 0, 7, "", 53, "abc"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    minisocks::ParsedUDPRequest r = minisocks::ParseUDPRequest(bytes);
    EXPECT_EQ(r.ec ? r.ec.message() : "", c.error) << c.name;
    if (r.ec) continue;
    EXPECT_EQ(r.request.Frag, c.frag) << c.name;
    EXPECT_EQ(r.request.HostType, c.type) << c.name;
    EXPECT_EQ(r.request.DstHost, c.host) << c.name;
    EXPECT_EQ(r.request.DstPort, c.port) << c.name;
    EXPECT_EQ(std::string(r.request.Data.begin(), r.request.Data.end()), c.data) << c.name;
    if (!r.request.Data.empty()) {
      // Data points into the caller's bytes and is not a copy, so the input must outlive the
      // request. For the IPv4 case with "ab" it starts at 12 - 2 = 10. Empty data is skipped, as
      // its pointer says nothing.
      EXPECT_EQ(r.request.Data.data(), bytes.data() + bytes.size() - c.data.size()) << c.name;
    }
  }
}

// Numeric hosts keep the test independent of any name server. An IPv6 address is shown in brackets
// so that its colons stay apart from the port's.
TEST(SocksAddrToNetAddr, ResolvesTCPAndUDPOnly) {
  auto udp = RunTask(minisocks::SocksAddrToNetAddr("udp", "127.0.0.1", 53));
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->String(), "127.0.0.1:53");
  auto tcp = RunTask(minisocks::SocksAddrToNetAddr("tcp", "::1", 80));
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->String(), "[::1]:80");
  // A network name other than the two above gives an empty result, so callers have to test it
  // before use.
  EXPECT_FALSE(RunTask(minisocks::SocksAddrToNetAddr("ip", "127.0.0.1", 53)));
}

}  // namespace
