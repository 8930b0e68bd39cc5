// Readers and writers of the SOCKS5 stream messages, over an in-memory connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "socks5/socks5.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"

namespace {

using testsupport::BytesOf;
using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;

// Runs reader `Reader` on the connection and gives its error.
template <auto Reader>
std::error_code ReadError(MemoryConn& conn) {
  // RunTask drives the reader's coroutine to its end, so callers get a plain error code. The
  // message itself is dropped.
  return RunTask(Reader(conn)).ec;
}

// Reads one message with `Reader`, writes it back with its WriteTo, returns the writes.
template <auto Reader>
std::vector<std::string> ReadThenWrite(MemoryConn& in) {
  auto [ec, message] = RunTask(Reader(in));
  // A failure comes back as a one-entry list of text. It cannot pass for the expected bytes, and
  // the test of injected read errors compares this very text.
  if (ec) return {"read failed: " + ec.message()};
  MemoryConn out;
  // Writing goes to a second connection, so the recorded writes hold nothing but this message.
  if (auto write_ec = RunTask(message.WriteTo(out))) return {"write failed: " + write_ec.message()};
  return out.Writes();
}

using RoundTrip = std::function<std::vector<std::string>(MemoryConn&)>;

// One message that must survive reading and writing unchanged; three tests run the same table
// under different read conditions.
struct RoundTripCase {
  const char* name;
  // Hides the message type: the readers return different types, but each instance of ReadThenWrite
  // has this one signature.
  RoundTrip round_trip;
  std::string input;                 // hex
  std::vector<std::string> writes;   // hex, one entry per Write call
};

// Built on first use and shared by the tests. Adjacent literals such as "0501000101020304" "0050"
// join into one string, so they stand for a single write; a comma between them would demand two.
const std::vector<RoundTripCase>& RoundTripCases() {
  static const std::vector<RoundTripCase> cases = {
      {"NegotiationRequest", ReadThenWrite<&socks5::NewNegotiationRequestFrom>, "05 02 00 02",
       {"05020002"}},
      {"NegotiationReply", ReadThenWrite<&socks5::NewNegotiationReplyFrom>, "05 ff", {"05ff"}},
      {"UserPassNegotiationRequest", ReadThenWrite<&socks5::NewUserPassNegotiationRequestFrom>,
       "01 03 616263 02 7077", {"0103616263027077"}},
      {"UserPassNegotiationReply", ReadThenWrite<&socks5::NewUserPassNegotiationReplyFrom>,
       "01 01", {"0101"}},
      {"Request IPv4", ReadThenWrite<&socks5::NewRequestFrom>, "05 01 00 01 01020304 0050",
       {"0501000101020304" "0050"}},
      {"Request name", ReadThenWrite<&socks5::NewRequestFrom>, "05 03 00 03 03616263 0050",
       {"0503000303616263" "0050"}},
      {"Request IPv6", ReadThenWrite<&socks5::NewRequestFrom>,
       "05 01 00 04 00000000000000000000000000000001 0035",
       {"05010004" "00000000000000000000000000000001" "0035"}},
      {"Reply IPv4", ReadThenWrite<&socks5::NewReplyFrom>, "05 00 00 01 7f000001 1f90",
       {"050000017f000001" "1f90"}},
      {"Reply name", ReadThenWrite<&socks5::NewReplyFrom>, "05 05 00 03 01 78 0001",
       {"050500030178" "0001"}},
  };
  return cases;
}

// Decodes entry by entry and keeps their number, so comparing with Writes() checks where one write
// ends as well as the bytes.
std::vector<std::string> Hexes(const std::vector<std::string>& hexes) {
  std::vector<std::string> out;
  for (const auto& h : hexes) out.push_back(FromHex(h));
  return out;
}

TEST(MessagesTest, ReadThenWriteGivesTheSameBytesInTheListedWrites) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    // "tail" is added as raw text after the decoded message; a reader that asks for too much would
    // eat into it.
    MemoryConn in(FromHex(c.input) + "tail");
    EXPECT_EQ(c.round_trip(in), Hexes(c.writes));
    EXPECT_EQ(in.Unread(), "tail");  // nothing read past the message
  }
}

TEST(MessagesTest, ReadersWorkAcrossOneByteReads) {
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    MemoryConn in(FromHex(c.input));
    // Each read now yields at most one byte, so a reader that takes a single read for a whole
    // field would come up short.
    in.SetMaxRead(1);
    EXPECT_EQ(c.round_trip(in), Hexes(c.writes));
  }
}

// Breaks every read of every message in turn and checks that the reader passes the error on and
// stops there.
TEST(MessagesTest, ReadersReturnTheReadErrorOfAnyRead) {
  const std::error_code injected = asio::error::connection_reset;
  for (const auto& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    // With one byte per read, a message of k bytes takes k reads. For "05 ff" the loop fails reads
    // 1 and 2, and with n = 3 the fault is never reached, the message comes through whole and the
    // loop ends.
    for (int n = 1;; ++n) {
      SCOPED_TRACE("failing read " + std::to_string(n));
      // A fresh connection for each n, since the last one is partly consumed and has counted its
      // reads.
      MemoryConn in(FromHex(c.input));
      in.SetMaxRead(1);
      in.FailRead(n, injected);
      auto writes = c.round_trip(in);
      if (n > static_cast<int>(FromHex(c.input).size())) {
        EXPECT_EQ(writes, Hexes(c.writes));  // past the last read: the message is whole
        break;
      }
      EXPECT_EQ(writes, std::vector<std::string>{"read failed: " + injected.message()});
      // The failing read is counted too, so equality means the reader did not try again after the
      // error.
      EXPECT_EQ(in.ReadCalls(), n);
    }
  }
}

// A message that must be refused, with the error it gives and the point where reading has to stop.
struct ReadErrorCase {
  const char* name;
  std::function<std::error_code(MemoryConn&)> read;
  std::string input;   // hex
  std::error_code want;
  std::string unread;  // hex: bytes the reader must leave alone
};

// The unread bytes show how far a reader went before it gave up, so a check that moves behind a
// later read fails here even if the error stays the same.
TEST(MessagesTest, ReadersRejectBadMessagesAndStopReading) {
  const std::error_code eof = asio::error::eof;
  // Short names for the instances of ReadError, to keep the table readable.
  auto neg_req = ReadError<&socks5::NewNegotiationRequestFrom>;
  auto neg_rep = ReadError<&socks5::NewNegotiationReplyFrom>;
  auto up_req = ReadError<&socks5::NewUserPassNegotiationRequestFrom>;
  auto up_rep = ReadError<&socks5::NewUserPassNegotiationReplyFrom>;
  auto request = ReadError<&socks5::NewRequestFrom>;
  auto reply = ReadError<&socks5::NewReplyFrom>;
  // The version is checked once the fixed leading bytes are in: "04 01 00" loses two bytes and
  // leaves 00. An empty user name stops after 01 00, before the password length is read. A bad
  // address type or a name of length 0 leaves the port unread, and gives ErrBadRequest in a
  // request but ErrBadReply in a reply. Input that is cut short ends in eof with nothing left.
  const std::vector<ReadErrorCase> cases = {
      {"negotiation version 4", neg_req, "04 01 00", socks5::ErrVersion, "00"},
      {"negotiation 0 methods", neg_req, "05 00 01", socks5::ErrBadRequest, "01"},
      {"negotiation methods cut short", neg_req, "05 02 00", eof, ""},
      {"negotiation reply version 4", neg_rep, "04 00 ff", socks5::ErrVersion, "ff"},
      {"negotiation reply empty stream", neg_rep, "", eof, ""},
      {"user/pass version 5", up_req, "05 01 61 01 62", socks5::ErrUserPassVersion, "610162"},
      {"user/pass empty name", up_req, "01 00 01 62", socks5::ErrBadRequest, "0162"},
      {"user/pass empty password", up_req, "01 01 61 00 62", socks5::ErrBadRequest, "62"},
      {"user/pass password cut short", up_req, "01 01 61 02 62", eof, ""},
      {"user/pass reply version 5", up_rep, "05 00", socks5::ErrUserPassVersion, ""},
      {"request version 4", request, "04 01 00 01 01020304 0050", socks5::ErrVersion,
       "01020304 0050"},
      {"request name length 0", request, "05 01 00 03 00 0050", socks5::ErrBadRequest, "0050"},
      {"request ATYP 2", request, "05 01 00 02 01020304 0050", socks5::ErrBadRequest,
       "01020304 0050"},
      {"request name cut short", request, "05 01 00 03 05 6162", eof, ""},
      {"request port cut short", request, "05 01 00 01 01020304 00", eof, ""},
      {"reply version 4", reply, "04 00 00 01 01020304 0050", socks5::ErrVersion, "01020304 0050"},
      {"reply name length 0", reply, "05 00 00 03 00 0050", socks5::ErrBadReply, "0050"},
      {"reply ATYP 2", reply, "05 00 00 02 01020304 0050", socks5::ErrBadReply, "01020304 0050"},
      {"reply ends after one byte", reply, "05", eof, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConn in(FromHex(c.input));
    EXPECT_EQ(c.read(in), c.want);
    EXPECT_EQ(in.Unread(), FromHex(c.unread));
  }
}

TEST(MessagesTest, NegotiationAndUserPassFields) {
  // Two messages back to back on one connection: the second parses only if the first reader stops
  // exactly at its end.
  MemoryConn in(FromHex("05 02 00 02  01 04 75736572 06 736563726574"));
  auto [ec, negotiation] = RunTask(socks5::NewNegotiationRequestFrom(in));
  ASSERT_FALSE(ec);
  EXPECT_EQ(negotiation.Ver, socks5::SocksVer);
  EXPECT_EQ(negotiation.NMethods, 2);
  EXPECT_EQ(negotiation.Methods, (std::vector<std::uint8_t>{0, 2}));
  auto [up_ec, up] = RunTask(socks5::NewUserPassNegotiationRequestFrom(in));
  ASSERT_FALSE(up_ec);
  EXPECT_EQ(up.Ver, socks5::UserPassVer);
  EXPECT_EQ(up.Ulen, 4);
  // Uname and Passwd hold the text alone, with the lengths in Ulen and Plen; a domain name in
  // DstAddr keeps its length byte instead.
  EXPECT_EQ(up.Uname, BytesOf("user"));
  EXPECT_EQ(up.Plen, 6);
  EXPECT_EQ(up.Passwd, BytesOf("secret"));
}

TEST(MessagesTest, RequestFieldsAndAddress) {
  struct Case {
    std::string input;  // hex
    std::uint8_t cmd;
    std::uint8_t atyp;
    // For a name this includes the length byte, so "abc" is 03616263.
    std::string addr;   // hex
    std::string port;   // hex
    std::string address;
  };
  const std::vector<Case> cases = {
      {"05 01 00 01 01020304 0050", socks5::CmdConnect, socks5::ATYPIPv4, "01020304", "0050",
       "1.2.3.4:80"},
      {"05 03 00 03 03616263 0050", socks5::CmdUDP, socks5::ATYPDomain, "03616263", "0050",
       "abc:80"},
      {"05 02 00 04 00000000000000000000000000000001 0035", socks5::CmdBind, socks5::ATYPIPv6,
       "00000000000000000000000000000001", "0035", "[::1]:53"},
      {"05 01 00 04 00000000000000000000ffff01020304 01bb", socks5::CmdConnect, socks5::ATYPIPv6,
       "00000000000000000000ffff01020304", "01bb", "1.2.3.4:443"},
      {"05 01 00 03 07 666538303a3a31 ffff", socks5::CmdConnect, socks5::ATYPDomain,
       "07666538303a3a31", "ffff", "[fe80::1]:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    MemoryConn in(FromHex(c.input));
    auto [ec, r] = RunTask(socks5::NewRequestFrom(in));
    ASSERT_FALSE(ec);
    EXPECT_EQ(r.Ver, 5);
    EXPECT_EQ(r.Cmd, c.cmd);
    EXPECT_EQ(r.Rsv, 0);
    EXPECT_EQ(r.Atyp, c.atyp);
    EXPECT_EQ(r.DstAddr, BytesOf(FromHex(c.addr)));
    EXPECT_EQ(r.DstPort, BytesOf(FromHex(c.port)));
    EXPECT_EQ(r.Address(), c.address);
  }
}

// A reader does not judge the reply code or the reserved byte: 7 and 9 arrive unchanged, and
// reading still succeeds.
TEST(MessagesTest, ReplyFieldsTakenAsTheyCome) {
  MemoryConn in(FromHex("05 07 09 01 0a000001 0035"));
  auto [ec, r] = RunTask(socks5::NewReplyFrom(in));
  ASSERT_FALSE(ec);
  EXPECT_EQ(r.Rep, 7);
  EXPECT_EQ(r.Rsv, 9);
  EXPECT_EQ(r.BndAddr, BytesOf(FromHex("0a000001")));
  EXPECT_EQ(r.BndPort, BytesOf(FromHex("0035")));
  EXPECT_EQ(r.Address(), "10.0.0.1:53");
}

// Address() checks the lengths of the fields against the type and gives an empty string where they
// do not fit.
TEST(MessagesTest, AddressOfFieldsThatHoldNoAddressIsEmpty) {
  // Three bytes are one short of an IPv4 address.
  socks5::Request r{.Ver = 5, .Cmd = 1, .Rsv = 0, .Atyp = socks5::ATYPIPv4,
                    .DstAddr = {1, 2, 3}, .DstPort = {0, 80}};
  EXPECT_EQ(r.Address(), "");
  r.Atyp = socks5::ATYPDomain;
  // A name without even its length byte.
  r.DstAddr = {};
  EXPECT_EQ(r.Address(), "");
  // Now the name is valid, so the one-byte port is the only thing left to refuse.
  r.DstAddr = {3, 'a', 'b', 'c'};
  r.DstPort = {0};
  EXPECT_EQ(r.Address(), "");
}

// Writers put out their fields as stored (each message in one gathered write), in the
// listed number of writes, and stop at the first failed write.
TEST(MessagesTest, WritersWriteFieldsAsStoredAndStopAtTheFirstError) {
  using Writer = std::function<platform::Task<std::error_code>(MemoryConn&)>;
  // Announces three methods but holds one. The count is written as it stands, giving 05 03 00, so
  // keeping counts and contents in step is the caller's task.
  const socks5::NegotiationRequest neg_req{.Ver = 5, .NMethods = 3, .Methods = {0}};
  const socks5::NegotiationReply neg_rep{.Ver = 5, .Method = 0xff};
  // Both lengths disagree with the text: 9 for "u" and 0 for "pw". The output is 01 09 75 00 70
  // 77, with neither field cut nor padded.
  const socks5::UserPassNegotiationRequest up_req{
      .Ver = 1, .Ulen = 9, .Uname = BytesOf("u"), .Plen = 0, .Passwd = BytesOf("pw")};
  const socks5::UserPassNegotiationReply up_rep{.Ver = 1, .Status = 1};
  // Neither version 4 nor the name length 9 in front of a single character is corrected or
  // refused.
  const socks5::Request request{.Ver = 4, .Cmd = 2, .Rsv = 1, .Atyp = 3,
                                .DstAddr = {9, 'x'}, .DstPort = {1, 2}};
  const socks5::Reply reply{.Ver = 5, .Rep = 4, .Rsv = 0, .Atyp = 4,
                            .BndAddr = std::vector<std::uint8_t>(16), .BndPort = {0, 0}};
  struct Case {
    const char* name;
    // The writers below capture the messages by reference, so those must be declared before the
    // table and outlive it.
    Writer write;
    std::vector<std::string> writes;  // hex
  };
  const std::vector<Case> cases = {
      {"NegotiationRequest", [&](MemoryConn& c) { return neg_req.WriteTo(c); },
       {"050300"}},
      {"NegotiationReply", [&](MemoryConn& c) { return neg_rep.WriteTo(c); }, {"05ff"}},
      {"UserPassNegotiationRequest", [&](MemoryConn& c) { return up_req.WriteTo(c); },
       {"01097500" "7077"}},
      {"UserPassNegotiationReply", [&](MemoryConn& c) { return up_rep.WriteTo(c); }, {"0101"}},
      {"Request", [&](MemoryConn& c) { return request.WriteTo(c); },
       {"040201030978" "0102"}},
      {"Reply", [&](MemoryConn& c) { return reply.WriteTo(c); },
       {"05040004" "00000000000000000000000000000000" "0000"}},
  };
  const std::error_code injected = asio::error::broken_pipe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConn out;
    EXPECT_FALSE(RunTask(c.write(out)));
    EXPECT_EQ(out.Writes(), Hexes(c.writes));
    // Fails each listed write in turn. Every message here is one gathered write, so n only takes
    // the value 1; the loop would also cover a message listed with several.
    for (int n = 1; n <= static_cast<int>(c.writes.size()); ++n) {
      SCOPED_TRACE("failing write " + std::to_string(n));
      MemoryConn failing;
      failing.FailWrite(n, injected);
      EXPECT_EQ(RunTask(c.write(failing)), injected);
      // WriteCalls() counts the failed attempt while Writes() holds only those that went through,
      // hence n and n - 1.
      EXPECT_EQ(failing.WriteCalls(), n);
      EXPECT_EQ(failing.Writes().size(), static_cast<std::size_t>(n - 1));
    }
  }
}

// Pins the exact wording, spelling included, so a changed text shows up here.
TEST(MessagesTest, ErrorTexts) {
  EXPECT_EQ(socks5::ErrVersion.message(), "Invalid Version");
  EXPECT_EQ(socks5::ErrBadRequest.message(), "Bad Request");
  EXPECT_EQ(socks5::ErrBadReply.message(), "Bad Reply");
  EXPECT_EQ(socks5::ErrUserPassVersion.message(), "Invalid Version of Username Password Auth");
  EXPECT_EQ(socks5::ErrUserPassAuth.message(), "Invalid Username or Password for Auth");
  EXPECT_EQ(socks5::ErrUnsupportCmd.message(), "Unsupport Command");
  EXPECT_EQ(socks5::ErrUnsupportMethod.message(), "Unsupport method");
  EXPECT_EQ(socks5::ErrHostUnreachable.message(), "Host unreachable");
  EXPECT_EQ(socks5::ErrNoAcceptableMethod.message(), "No acceptable method");
  // The named constants compare equal to their enumerator, so callers can test an error against
  // either.
  EXPECT_EQ(socks5::ErrVersion, socks5::Errc::kVersion);
  EXPECT_NE(socks5::ErrBadRequest, socks5::ErrBadReply);
}

}  // namespace
