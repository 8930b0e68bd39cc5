/*
 * Tests the debug endpoint's HTTP handling in the order a request passes through it: finding the
 * end of the request head, parsing the request line, reading a query value, then formatting and
 * choosing an answer. The page tests fill in an HTTPRequest by hand, so they depend neither on the
 * parser nor on a connection.
 */
#include <gtest/gtest.h>

#include "cli/vexil/debug_http.h"
#include "cli/vexil/debug_pages.h"
#include "cli/vexil/errors.h"
#include "tests/support/run_task.h"

namespace cli {
namespace {

TEST(HeadEnd, FindsTheBlankLine) {
  // The result is the offset just past the blank line, where a body would begin: 16 bytes of
  // request line, 9 of Host and 2 for the empty line give 27. Bare line feeds end a head too, and
  // npos means no blank line has been found.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody"), 27u);
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\n\n"), 16u);
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: x\r\n"), std::string::npos);
  EXPECT_EQ(HeadEnd(""), std::string::npos);
}

TEST(ParseRequestHead, Table) {
  struct Case {
    const char* head;
    bool ok;
    const char* method = "";
    const char* path = "";
    const char* query = "";
  };
  const Case cases[] = {
      {"GET /debug/pprof/ HTTP/1.1\r\nHost: x\r\n\r\n", true, "GET", "/debug/pprof/", ""},
      {"HEAD /debug/pprof/profile?seconds=2 HTTP/1.0\r\n\r\n", true, "HEAD",
       "/debug/pprof/profile", "seconds=2"},
      {"GET / HTTP/1.1\n\n", true, "GET", "/", ""},
      {"GET /\r\n\r\n", false},
      {"GET  / HTTP/1.1\r\n\r\n", false},
      {"GET http://x/ HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/2.0\r\n\r\n", false},
      {"GET / HTTP/1.1 extra\r\n\r\n", false},
      {" / HTTP/1.1\r\n\r\n", false},
      {"\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    HTTPRequest request;
    std::error_code ec = ParseRequestHead(c.head, request);
    if (!c.ok) {
      EXPECT_EQ(ec, Errc::kBadRequestLine) << c.head;
      continue;
    }
    ASSERT_FALSE(ec) << c.head;
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
  }
}

TEST(QueryValue, Table) {
  EXPECT_EQ(QueryValue("seconds=5", "seconds"), "5");
  EXPECT_EQ(QueryValue("a=1&seconds=5&b", "seconds"), "5");
  // The key has to match whole, so "secondsx" does not count as "seconds". A missing key gives an
  // empty string.
  EXPECT_EQ(QueryValue("secondsx=5", "seconds"), "");
  EXPECT_EQ(QueryValue("", "seconds"), "");
}

TEST(FormatResponse, HeadAnswerHasNoBody) {
  HTTPResponse response;
  response.body = "hello";
  // The second argument says whether the body is written. Without it the head still announces
  // Content-Length: 5, as HTTP allows for an answer to HEAD, so the two texts differ only by the
  // final "hello".
  std::string full = FormatResponse(response, true);
  std::string head = FormatResponse(response, false);
  EXPECT_EQ(full.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << full;
  EXPECT_NE(full.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(full.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(full.substr(full.size() - 9), "\r\n\r\nhello");
  EXPECT_EQ(full, head + "hello");
}

HTTPResponse Get(const DebugPages& pages, const std::string& path, const char* method = "GET") {
  HTTPRequest request;
  request.method = method;
  request.path = path;
  return testsupport::RunTask(pages.Serve(request));
}

TEST(DebugPages, Routes) {
  struct Case {
    const char* path;
    int status;
    const char* contains;
  };
  const Case cases[] = {
      {"/debug/pprof/", 200, "href=\"cmdline\""},
      {"/debug/pprof/cmdline", 200, "vexil\nserver\n-p\n********\n"},
      {"/debug/pprof/goroutine", 200, "threads: "},
      {"/debug/pprof/heap", 200, "VmRSS:"},
      {"/debug/pprof/fd", 200, "open: "},
      {"/debug/pprof/stats", 200, "uptime_seconds: "},
      {"/debug/pprof/symbol", 200, "num_symbols: "},
      {"/debug/pprof", 301, ""},
      {"/debug/pprof/nope", 404, ""},
      {"/debug/pprof/cmdline/x", 404, ""},
      {"/debug/pprofx", 404, ""},
      {"/", 404, ""},
  };
  DebugPages pages({"vexil", "server", "-p", "********"});
  for (const auto& c : cases) {
    HTTPResponse r = Get(pages, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    // An empty expected text is found at position 0 of any body, so the 301 and 404 rows check the
    // status alone.
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path << ":\n" << r.body;
  }
  EXPECT_EQ(Get(pages, "/debug/pprof/", "POST").status, 405);
  EXPECT_EQ(Get(pages, "/debug/pprof/cmdline", "HEAD").status, 200);
}

}  // namespace
}  // namespace cli
