// `socks5tohttp` as curl meets it, in front of `vexil socks5` and of microsocks: plain requests,
// CONNECT tunnels, a large body byte for byte; and bad heads or a failing proxy, which end only
// their own connection.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/e2e/support/log_wait.h"
#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_servers.h"

namespace e2e {
namespace {

const std::string kCurl = "/usr/bin/curl";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// `vexil socks5tohttp` on a free port in front of the SOCKS5 proxy at `socks5_port`.
struct Converter {
  // The caller starts the SOCKS5 proxy and keeps it running; the converter is only told its port.
  explicit Converter(std::uint16_t socks5_port) : port(FreePort()) {
    process = StartServing(VEXIL_BINARY,
                           {"socks5tohttp", "-l", Local(port), "-s", Local(socks5_port)}, port);
  }
  // The common options go in front of the caller's. curl gives up by itself after 20 seconds,
  // ahead of the 30 given to RunToEnd, so a stalled transfer ends with curl's own error text.
  Finished Curl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-sS", "--max-time", "20", "-x", "http://" + Local(port)});
    return RunToEnd(kCurl, args, std::chrono::seconds(30));
  }
  std::uint16_t port;
  std::unique_ptr<Process> process;
};

// The fixed seed gives the same body in each run. Each byte is the low 8 bits of one random
// number, so zeros and line breaks occur too, and code that treats the body as text would damage
// it.
std::string RandomBody(std::size_t size) {
  std::mt19937 random(12);
  std::string body(size, '\0');
  for (auto& c : body) c = static_cast<char>(random());
  return body;
}

// Runs each test once for each proxy named by the parameter; the pointer to the other proxy stays
// null. The proxy starts before the converter that needs its port, and as members are destroyed in
// reverse order, the converter goes first at the end.
class Socks5ToHTTPTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Made a std::string, because == between two const char* would compare addresses.
    if (std::string(GetParam()) == "microsocks") {
      microsocks_ = std::make_unique<Microsocks>();
      socks5_port_ = microsocks_->port();
    } else {
      socks5_port_ = FreePort();
      vexil_socks5_ = StartServing(
          VEXIL_BINARY, {"socks5", "-l", Local(socks5_port_), "-i", "127.0.0.1"}, socks5_port_);
    }
    converter_ = std::make_unique<Converter>(socks5_port_);
  }

  std::uint16_t socks5_port_ = 0;
  std::unique_ptr<Microsocks> microsocks_;
  std::unique_ptr<Process> vexil_socks5_;
  std::unique_ptr<Converter> converter_;
};

TEST_P(Socks5ToHTTPTest, PlainAndTunnelledRequestsCarryBodiesByteForByte) {
  const std::string big = RandomBody(5 * 1024 * 1024);
  HttpOrigin small_site("small"), big_site(big);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string body;
  };
  // Without --proxytunnel curl sends the proxy a GET with the full URL; with it, curl asks for a
  // CONNECT tunnel even for http. Both ways are tried with a short and a long body.
  const std::vector<Case> cases = {
      {"plain GET", {"http://" + Local(small_site.port()) + "/"}, "small"},
      {"CONNECT", {"--proxytunnel", "http://" + Local(small_site.port()) + "/"}, "small"},
      {"plain GET, 5 MB", {"http://" + Local(big_site.port()) + "/big"}, big},
      {"CONNECT, 5 MB", {"--proxytunnel", "http://" + Local(big_site.port()) + "/big"}, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = converter_->Curl(c.args);
    EXPECT_EQ(r.status, 0) << r.err << converter_->process->Stderr();
    // The size is checked by itself, so a cut-off body shows as two numbers. The bytes are
    // compared inside EXPECT_TRUE, which does not print megabytes of random data on a mismatch.
    EXPECT_EQ(r.out.size(), c.body.size());
    EXPECT_TRUE(r.out == c.body);
  }
}

INSTANTIATE_TEST_SUITE_P(Proxies, Socks5ToHTTPTest, testing::Values("vexil", "microsocks"));

// Bad heads and a proxy that fails each end their own connection with their log line; the
// converter serves the next request.
TEST(Socks5ToHTTPBadInput, EachFailureEndsOnlyItsOwnConnection) {
  Microsocks proxy;
  HttpOrigin site("fine");
  // A "proxy" that accepts and closes before its method reply, and one that answers garbage.
  BoundSocket closing(SOCK_STREAM, 0, true), garbage(SOCK_STREAM, 0, true);
  std::atomic<bool> stop{false};
  // One thread serves both sockets in turn and waits at most 20 ms on each, so with no connections
  // it sees `stop` after about 40 ms.
  std::thread closer([&] {
    while (!stop) {
      for (int fd : {closing.fd(), garbage.fd()}) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept(fd, nullptr, nullptr);
        // The greeting is read before closing, because on Linux a close with unread data sends a
        // reset, where the client is meant to meet an end of stream.
        char greeting[3];
        ::recv(c, greeting, sizeof greeting, MSG_WAITALL);
        // Version 4 stands where a method reply has 5. The length is given as 2 because the second
        // byte is zero.
        if (fd == garbage.fd()) ::send(c, "\x04\x00", 2, MSG_NOSIGNAL);
        ::close(c);
      }
    }
  });
  Converter good(proxy.port()), closes(closing.port()), answers_garbage(garbage.port());
  const std::string url = "http://" + Local(site.port()) + "/";
  const std::string get = "GET " + url + " HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    // A reference, since a Converter owns its process through a unique_ptr and cannot be copied.
    const Converter& converter;
    std::string sent;
    std::string logged;
    std::string status = "400 Bad Request";  // the answer's status line
  };
  // In the third case the second space is the one after "Host:", so the text between the spaces is
  // "/\r\nHost:", a URL with control characters. The long head is 2204 bytes without a blank line,
  // so its length alone has to end it. Bad heads are answered 400; the last two cases send a good
  // request and get 502, because the proxy behind failed.
  const std::vector<Case> cases = {
      {"one space", good, "GET/ HTTP/1.1\r\n\r\n", "Invalid Request"},
      {"no second space", good, "GET /\r\n\r\n", "Invalid Request"},
      {"second space in a header", good, "GET /\r\nHost: x\r\n\r\n",
       "parse URL: invalid control character in URL"},
      {"head too long", good, "GET " + std::string(2200, 'a'), "HTTP header too long"},
      {"not a URL", good, "GET http://[::1 HTTP/1.1\r\n\r\n", "missing ']' in host"},
      {"no port", good, "CONNECT host HTTP/1.1\r\n\r\n", "missing port in address"},
      {"proxy closes mid-negotiation", closes, get, "End of file", "502 Bad Gateway"},
      {"proxy of another version", answers_garbage, get, "Invalid Version", "502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Six cases share the log of `good`, and two of them expect "Invalid Request", so the search
    // starts where the log ended before this case.
    std::size_t before = c.converter.process->Stderr().size();
    auto reply = Exchange(c.converter.port, c.sent, std::chrono::seconds(5));
    ASSERT_TRUE(reply.has_value());
    // rfind from position 0 can match only at the very start, so a result of 0 means that the
    // reply begins with this status line.
    EXPECT_EQ(reply->rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << *reply;
    EXPECT_NE(reply->find("\r\n\r\nvexil: "), std::string::npos) << *reply;
    EXPECT_TRUE(LoggedAfter(*c.converter.process, before, c.logged))
        << c.converter.process->Stderr();
    EXPECT_TRUE(c.converter.process->Running());
  }
  stop = true;
  closer.join();
  auto r = good.Curl({url});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fine");
}

}  // namespace
}  // namespace e2e
