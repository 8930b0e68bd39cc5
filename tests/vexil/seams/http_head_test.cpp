/*
 * Checks how a proxied HTTP request is rewritten before it goes on to the origin server. Whole
 * requests go in as bytes and come out as text to compare: the target loses its scheme and host,
 * connection and proxy headers are dropped, and one "Connection: close" ends the head.
 */
#include "vexil/seams/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace vexil {
namespace {

// Carries the length along with the pointer, so the input is not cut at a zero byte.
std::string Forwarded(const std::string& in) {
  auto out = ForwardedRequest({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()});
  return {out.begin(), out.end()};
}

TEST(ForwardedRequest, Table) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"absolute target becomes origin-form, Connection: close added",
       "GET http://a.example:8080/x/y?q=1 HTTP/1.1\r\nHost: a.example:8080\r\n\r\n",
       "GET /x/y?q=1 HTTP/1.1\r\nHost: a.example:8080\r\nConnection: close\r\n\r\n"},
      {"no path gives /", "GET http://a.example HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
      {"a query without a path", "GET http://a.example?q HTTP/1.0\r\n\r\n",
       "GET /?q HTTP/1.0\r\nConnection: close\r\n\r\n"},
      {"origin-form stays", "GET /already HTTP/1.1\r\n\r\n",
       "GET /already HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"proxy headers dropped, any case, other headers kept in order",
       "GET http://h/ HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic dTpw\r\n"
       "proxy-connection: keep-alive\r\nAccept: */*\r\nCONNECTION : Keep-Alive\r\n"
       "Cookie: a=b\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nCookie: a=b\r\nConnection: close\r\n\r\n"},
      {"a folded line goes with its header",
       "GET http://h/ HTTP/1.1\r\nProxy-Authorization: Basic\r\n dTpw\r\nX-Kept: 1\r\n \t2\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Kept: 1\r\n \t2\r\nConnection: close\r\n\r\n"},
      {"a header only named like one is kept",
       "GET http://h/ HTTP/1.1\r\nX-Proxy-Authorization: x\r\nConnection-Id: 7\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Proxy-Authorization: x\r\nConnection-Id: 7\r\nConnection: close\r\n\r\n"},
      {"bytes after the head follow unchanged",
       "POST http://h/form HTTP/1.1\r\nContent-Length: 9\r\n\r\nProxy-Con",
       "POST /form HTTP/1.1\r\nContent-Length: 9\r\nConnection: close\r\n\r\nProxy-Con"},
      {"a request line without two spaces is left alone",
       "GET\r\nHost: http://h/ x\r\n\r\n", "GET\r\nHost: http://h/ x\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Forwarded(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace vexil
