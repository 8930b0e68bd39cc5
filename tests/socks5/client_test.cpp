// The SOCKS5 client against a scripted upstream on loopback: what it offers, and how it takes
// each refusal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "socks5/client.h"
#include "tests/socks5/loopback.h"
#include "tests/support/hex.h"

namespace {

using namespace std::chrono_literals;
using loopback::Fd;
using testsupport::FromHex;

// One exchange of the script: read exactly `expect` (hex) from the client, then send `answer`
// (hex). An empty answer closes the connection there.
struct Step {
  // An empty string here reads nothing, so the step goes straight to its answer.
  std::string expect;
  std::string answer;
};

// Accepts one connection and plays the script on it; records what it read.
class ScriptedUpstream {
 public:
  // Binds port 0 so the kernel picks a free one. Listening starts before the thread does, so a
  // client that connects early waits in the backlog until Play() accepts it.
  explicit ScriptedUpstream(std::vector<Step> script)
      : listener_(loopback::Bound(SOCK_STREAM, "127.0.0.1", 0)), script_(std::move(script)) {
    ::listen(listener_.get(), 1);
    port_ = loopback::LocalPort(listener_.get());
    thread_ = std::thread([this] { Play(); });
  }
  // Joins on every way out of a test, since destroying a std::thread that is still joinable ends
  // the program.
  ~ScriptedUpstream() { Finish(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits for the script's end; everything the client sent.
  const std::string& Finish() {
    // The join also makes heard_ readable without a lock: the thread that wrote it has ended. A
    // second call finds nothing to join and returns the same bytes.
    if (thread_.joinable()) thread_.join();
    return heard_;
  }

 private:
  // Plays the steps without judging them: a short or different message still gets its answer, and
  // the mismatch shows when the test compares heard_.
  void Play() {
    // The time limit keeps Finish() from hanging when the client never connects.
    if (!loopback::Readable(listener_.get(), 5000ms)) return;
    Fd conn(::accept(listener_.get(), nullptr, nullptr));
    for (const Step& step : script_) {
      std::string want = FromHex(step.expect);
      std::string got;
      // TCP may deliver a message in pieces, so this reads until the step is full. Asking only for
      // the missing bytes leaves those of the next step in the socket.
      while (got.size() < want.size() && loopback::Readable(conn.get(), 5000ms)) {
        char buf[512];
        ssize_t n = ::recv(conn.get(), buf, want.size() - got.size(), 0);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
      }
      heard_ += got;
      // Leaving the function destroys `conn`, which closes the connection.
      if (step.answer.empty()) return;
      std::string answer = FromHex(step.answer);
      ::send(conn.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // Holds the connection until the client is done with it.
    loopback::Readable(conn.get(), 2000ms);
  }

  Fd listener_;
  std::uint16_t port_ = 0;
  std::vector<Step> script_;
  std::string heard_;
  std::thread thread_;
};

const std::string kConnectRequest = "05 01 00 01 7f 00 00 01 00 50";

// `requested` and `reply` keep their defaults when negotiation fails, which is why those cases
// list `ok` for the request.
struct Outcome {
  std::error_code negotiated;
  std::error_code requested;
  socks5::Reply reply;
};

// NewClient, Negotiate and, when that succeeded, a CONNECT to 127.0.0.1:80.
Outcome RunClient(const std::string& address, const std::string& user, const std::string& password) {
  // The coroutine uses the closure and its captured references while suspended. Both outlive it
  // because RunClient blocks on the future below.
  auto task = [&]() -> platform::Task<Outcome> {
    Outcome o;
    std::unique_ptr<socks5::Client> c;
    if (auto ec = co_await socks5::Client::NewClient(address, user, password, 0, 5, 0, c)) {
      o.negotiated = ec;
      co_return o;
    }
    o.negotiated = co_await c->Negotiate();
    if (!o.negotiated) {
      socks5::Request r{.Ver = 5, .Cmd = 1, .Rsv = 0, .Atyp = 1,
                        .DstAddr = {127, 0, 0, 1}, .DstPort = {0, 80}};
      auto [ec, reply] = co_await c->Request(r);
      o.requested = ec;
      o.reply = reply;
    }
    // Closing lets the upstream's last wait end at once, so Finish() need not sit out its 2
    // seconds.
    if (c->TCPConn) c->TCPConn->Close();
    co_return o;
  };
  // Blocks the test thread, so the loop must already be running on other threads.
  return asio::co_spawn(platform::Io(), task(), asio::use_future).get();
}

class Socks5ClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { loopback::StartIoThreads(); }
};

TEST_F(Socks5ClientTest, RefusalsAndOffers) {
  struct Case {
    const char* name;
    std::string user, password;
    std::vector<Step> script;
    std::error_code negotiated, requested;
  };
  const std::error_code ok;
  // Method 0 is offered alone without full credentials, method 2 alone with them. Reply codes 5
  // and 1 both end in ErrHostUnreachable. For the close in mid-negotiation, the first step sends
  // one byte of the two-byte reply and the second, empty step hangs up.
  const std::vector<Case> cases = {
      {"no acceptable method", "", "", {{"05 01 00", "05 ff"}}, socks5::ErrUnsupportMethod, ok},
      {"other method chosen", "", "", {{"05 01 00", "05 02"}}, socks5::ErrUnsupportMethod, ok},
      {"wrong credentials", "user", "pass",
       {{"05 01 02", "05 02"}, {"01 04 75736572 04 70617373", "01 01"}},
       socks5::ErrUserPassAuth, ok},
      {"reply 5", "", "", {{"05 01 00", "05 00"}, {kConnectRequest, "05 05 00 01 00000000 0000"}},
       ok, socks5::ErrHostUnreachable},
      {"reply 1", "", "", {{"05 01 00", "05 00"}, {kConnectRequest, "05 01 00 01 00000000 0000"}},
       ok, socks5::ErrHostUnreachable},
      {"user name without password offers method 0 only", "user", "",
       {{"05 01 00", "05 00"}, {kConnectRequest, "05 00 00 01 0a000001 1f90"}}, ok, ok},
      {"credentials accepted", "user", "pass",
       {{"05 01 02", "05 02"}, {"01 04 75736572 04 70617373", "01 00"},
        {kConnectRequest, "05 00 00 01 0a000001 1f90"}},
       ok, ok},
      {"upstream closes mid-negotiation", "user", "pass", {{"05 01 02", "05"}, {"", ""}},
       asio::error::eof, ok},
      {"reply of a wrong version", "", "", {{"05 01 00", "04 00"}}, socks5::ErrVersion, ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected_bytes;
    for (const Step& s : c.script) expected_bytes += FromHex(s.expect);
    ScriptedUpstream upstream(c.script);
    Outcome o = RunClient(upstream.Address(), c.user, c.password);
    // Finish() comes first because it waits for the thread. Comparing the whole stream also
    // catches a message the client left out.
    EXPECT_EQ(upstream.Finish(), expected_bytes);
    if (c.negotiated == asio::error::eof) {
      // Errors of the connection carry its addresses in front of the system's text.
      EXPECT_TRUE(o.negotiated && o.negotiated.message().ends_with(c.negotiated.message()))
          << o.negotiated.message();
    } else {
      EXPECT_EQ(o.negotiated, c.negotiated) << o.negotiated.message();
    }
    EXPECT_EQ(o.requested, c.requested) << o.requested.message();
    if (!o.negotiated && !o.requested) {
      // Both successful scripts answer with 0a000001 1f90, and 0x1f90 is 8080.
      EXPECT_EQ(o.reply.Address(), "10.0.0.1:8080");
    }
  }
}

}  // namespace
