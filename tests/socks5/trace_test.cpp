// The "%#v" debug form and the trace lines of the message readers and writers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "socks5/socks5.h"
#include "socks5/trace.h"
#include "tests/support/hex.h"
#include "tests/support/memory_conn.h"
#include "tests/support/run_task.h"

namespace {

using testsupport::BytesOf;
using testsupport::FromHex;
using testsupport::MemoryConn;
using testsupport::RunTask;

TEST(TraceTest, SharpVForm) {
  EXPECT_EQ(socks5::SharpV(std::uint8_t{0}), "0x0");
  EXPECT_EQ(socks5::SharpV(std::uint8_t{5}), "0x5");
  EXPECT_EQ(socks5::SharpV(std::uint8_t{0xab}), "0xab");
  EXPECT_EQ(socks5::SharpV(std::vector<std::uint8_t>{}), "[]byte{}");
  EXPECT_EQ(socks5::SharpV(std::vector<std::uint8_t>{1, 0x10, 0xff}), "[]byte{0x1, 0x10, 0xff}");
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"abc:80", R"("abc:80")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // printable UTF-8 stays as it is
      {"\xff\xc3", R"("\xff\xc3")"},                   // bytes that are not UTF-8
      {"\xe2\x82", R"("\xe2\x82")"},                   // a sequence cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                   // an overlong form
      {"\xc2\x80", R"("\u0080")"},                     // a C1 control character
  };
  for (const auto& [text, want] : texts) EXPECT_EQ(socks5::SharpV(text), want);
}

TEST(TraceTest, FormatTraceFillsPlaceholdersInOrder) {
  EXPECT_EQ(socks5::FormatTrace("a %#v b %#v \n", {"1", "2"}), "a 1 b 2 \n");
  EXPECT_EQ(socks5::FormatTrace("%#v%#v", {"x"}), "x%#v");
  EXPECT_EQ(socks5::FormatTrace("none", {"x"}), "none");
}

// Runs `action` with tracing set to `debug` and returns what it wrote to standard error.
std::string CaptureStderr(const std::function<void()>& action, bool debug) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("CaptureStderr: no temporary file");
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  socks5::Debug = debug;
  std::exception_ptr error;
  try {
    action();
  } catch (...) {
    error = std::current_exception();
  }
  socks5::Debug = false;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  std::rewind(file);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  if (error) std::rethrow_exception(error);
  return text;
}

// The messages logged with tracing on, one per line, without their time stamps.
std::vector<std::string> CaptureTrace(const std::function<void()>& action) {
  std::string text = CaptureStderr(action, true);
  std::vector<std::string> lines;
  constexpr std::size_t kStamp = sizeof("2006/01/02 15:04:05 ") - 1;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    lines.push_back(line.size() >= kStamp ? line.substr(kStamp) : "short line: " + line);
    at = end + 1;
  }
  return lines;
}

template <auto Reader>
void ReadFrom(const std::string& hex) {
  MemoryConn in(FromHex(hex));
  if (auto ec = RunTask(Reader(in)).ec) throw std::runtime_error("read failed: " + ec.message());
}

template <typename Message>
void WriteOut(const Message& m) {
  MemoryConn out;
  if (auto ec = RunTask(m.WriteTo(out))) throw std::runtime_error("write failed: " + ec.message());
}

TEST(TraceTest, EachReaderAndWriterLogsItsLine) {
  const socks5::UserPassNegotiationRequest up{
      .Ver = 1, .Ulen = 4, .Uname = BytesOf("user"), .Plen = 6, .Passwd = BytesOf("secret")};
  const std::string masks = "\"********\" \"********\"";
  struct Case {
    std::function<void()> action;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[] { ReadFrom<&socks5::NewNegotiationRequestFrom>("05 02 00 02"); },
       "Got NegotiationRequest: 0x5 0x2 []byte{0x0, 0x2}"},
      {[] { WriteOut(socks5::NegotiationRequest{.Ver = 5, .NMethods = 1, .Methods = {2}}); },
       "Sent NegotiationRequest: 0x5 0x1 []byte{0x2}"},
      {[] { ReadFrom<&socks5::NewNegotiationReplyFrom>("05 ff"); },
       "Got NegotiationReply: 0x5 0xff"},
      {[] { WriteOut(socks5::NegotiationReply{.Ver = 5, .Method = 0}); },
       "Sent NegotiationReply: 0x5 0x0"},
      {[] { ReadFrom<&socks5::NewUserPassNegotiationRequestFrom>("01 04 75736572 06 736563726574"); },
       "Got UserPassNegotiationRequest: 0x1 " + masks},
      {[&] { WriteOut(up); }, "Sent UserNameNegotiationRequest: 0x1 " + masks},
      {[] { ReadFrom<&socks5::NewUserPassNegotiationReplyFrom>("01 00"); },
       "Got UserPassNegotiationReply: 0x1 0x0 "},
      {[] { WriteOut(socks5::UserPassNegotiationReply{.Ver = 1, .Status = 1}); },
       "Sent UserPassNegotiationReply: 0x1 0x1 "},
      {[] { ReadFrom<&socks5::NewRequestFrom>("05 01 00 03 03616263 0050"); },
       "Got Request: 0x5 0x1 0x0 0x3 \"abc:80\""},
      {[] {
         WriteOut(socks5::Request{.Ver = 5, .Cmd = 3, .Rsv = 0, .Atyp = 1,
                                  .DstAddr = {0, 0, 0, 0}, .DstPort = {0, 0}});
       },
       "Sent Request: 0x5 0x3 0x0 0x1 \"0.0.0.0:0\""},
      {[] { ReadFrom<&socks5::NewReplyFrom>("05 00 00 01 7f000001 1f90"); },
       "Got Reply: 0x5 0x0 0x0 0x1 \"127.0.0.1:8080\""},
      {[] {
         WriteOut(socks5::Reply{.Ver = 5, .Rep = 7, .Rsv = 0, .Atyp = 1,
                                .BndAddr = {0, 0, 0, 0}, .BndPort = {0, 0}});
       },
       "Sent Reply: 0x5 0x7 0x0 0x1 \"0.0.0.0:0\""},
      {[] {
         auto b = BytesOf(FromHex("0000 00 01 0a000001 0035 6869"));
         if (socks5::NewDatagramFromBytes(b).ec) throw std::runtime_error("parse failed");
       },
       "Got Datagram. data: []byte{0x0, 0x0} 0x0 0x1 2 bytes datagram address: \"10.0.0.1:53\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CaptureTrace(c.action), std::vector<std::string>{c.line});
  }
}

TEST(TraceTest, CredentialsNeverReachTheLog) {
  const std::string password_bytes = "[]byte{0x73, 0x65, 0x63, 0x72, 0x65, 0x74}";
  const std::string user_bytes = "[]byte{0x75, 0x73, 0x65, 0x72}";
  auto lines = CaptureTrace([] {
    ReadFrom<&socks5::NewUserPassNegotiationRequestFrom>("01 04 75736572 06 736563726574");
    WriteOut(socks5::UserPassNegotiationRequest{
        .Ver = 1, .Ulen = 4, .Uname = BytesOf("user"), .Plen = 6, .Passwd = BytesOf("secret")});
  });
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(password_bytes), std::string::npos) << line;
    EXPECT_EQ(line.find("user"), std::string::npos) << line;
    EXPECT_EQ(line.find(user_bytes), std::string::npos) << line;
  }
}

TEST(TraceTest, NothingIsLoggedWhenOffOrOnFailure) {
  EXPECT_EQ(CaptureTrace([] {
              MemoryConn in(FromHex("05 01 00 02 01020304 0050"));
              EXPECT_EQ(RunTask(socks5::NewRequestFrom(in)).ec, socks5::ErrBadRequest);
              MemoryConn out;
              out.FailWrite(1, asio::error::broken_pipe);
              socks5::Request r{.Ver = 5, .Cmd = 1, .Rsv = 0, .Atyp = 1,
                                .DstAddr = {1, 2, 3, 4}, .DstPort = {0, 80}};
              EXPECT_TRUE(RunTask(r.WriteTo(out)));
            }),
            std::vector<std::string>{});
  // With tracing off a whole exchange logs nothing.
  EXPECT_EQ(CaptureStderr(
                [] {
                  ReadFrom<&socks5::NewRequestFrom>("05 01 00 01 01020304 0050");
                  WriteOut(socks5::NegotiationReply{.Ver = 5, .Method = 0});
                },
                false),
            "");
}

}  // namespace
