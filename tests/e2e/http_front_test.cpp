// The HTTP front as curl meets it, through the real client and server: one request per proxy
// connection, origin-form targets for strict origins, proxy headers kept from the sites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/support/origin.h"
#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

// Runs the real binary as a server and as a client in HTTP mode on loopback, and sends curl
// through the pair. The fixture starts the server before the client that names its port, and waits
// for each to accept before a test begins. Tests then judge both ends: curl's exit status and
// output on one side, the request heads the origin recorded on the other. The last test does
// without the fixture, because it needs three differently configured clients and reads log lines
// instead of answers.
const std::string kPassword = "http front";
const std::string kCurl = "/usr/bin/curl";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Python's http.server serving a directory with one file, "who", naming the site. It answers
// an absolute-form target with 404, as strict origins do.
class StrictOrigin {
 public:
  explicit StrictOrigin(const std::string& name) {
    // The name keeps two origins of one test apart, the process id those of test processes running
    // side by side.
    dir_ = std::filesystem::temp_directory_path() / ("vexil-origin-" + name + "-" +
                                                     std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // No newline goes into the file, so the answers of two sites run together as "AB". The
    // temporary stream closes at the end of this statement, which puts the bytes on disk before
    // the server starts.
    std::ofstream(dir_ / "who") << name;
    port_ = FreePort();
    process_ = std::make_unique<Process>(
        "/usr/bin/env", std::vector<std::string>{"python3", "-m", "http.server", "--bind",
                                                 "127.0.0.1", "--directory", dir_.string(),
                                                 std::to_string(port_)});
    // gtest's ASSERT macros need a function returning void, so a constructor reports its failure
    // by throwing.
    if (!WaitForTCPPort(port_)) throw std::runtime_error("http.server: " + process_->Stderr());
  }
  ~StrictOrigin() { std::filesystem::remove_all(dir_); }
  std::string Url() const { return "http://" + Local(port_) + "/who"; }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> process_;
};

class HttpFront : public ::testing::Test {
 protected:
  void SetUp() override {
    server_port_ = FreePort();
    server_ = std::make_unique<Process>(
        VEXIL_BINARY, std::vector<std::string>{"server", "-l", Local(server_port_), "-p", kPassword});
    ASSERT_TRUE(WaitForTCPPort(server_port_)) << server_->Stderr();
    http_port_ = FreePort();
    client_ = std::make_unique<Process>(
        VEXIL_BINARY, std::vector<std::string>{"client", "--http", "-l", Local(http_port_), "-i",
                                               "127.0.0.1", "-s", Local(server_port_), "-p",
                                               kPassword});
    ASSERT_TRUE(WaitForTCPPort(http_port_)) << client_->Stderr();
  }
  Finished Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-sS", "--max-time", "10", "-x", "http://" + Local(http_port_)});
    return RunToEnd(kCurl, args);
  }
  std::string Logs() const { return "server: " + server_->Stderr() + "\nclient: " + client_->Stderr(); }

  std::uint16_t server_port_ = 0, http_port_ = 0;
  // Members are destroyed in reverse order of declaration, so the client goes before the server it
  // depends on.
  std::unique_ptr<Process> server_, client_;
};

TEST_F(HttpFront, EachRequestOfOneCurlRunIsAnsweredByItsOwnSite) {
  HttpOrigin a("site A\n"), b("site B\n");  // both would keep a connection open
  // Both URLs use the same proxy, so curl would reuse its proxy connection if it were left open,
  // and the second request could end up at site A.
  auto r = Curl({"http://" + Local(a.port()) + "/who", "http://" + Local(b.port()) + "/who"});
  EXPECT_EQ(r.status, 0) << r.err << Logs();
  EXPECT_EQ(r.out, "site A\nsite B\n");
  EXPECT_EQ(a.heads().size(), 1u);
  EXPECT_EQ(b.heads().size(), 1u);
}

TEST_F(HttpFront, StrictOriginsAnswerOriginFormRequests) {
  StrictOrigin a("A"), b("B");
  // Without -f curl exits with 0 even for a 404, so the output decides: an absolute-form target
  // would put an error page where a letter belongs.
  auto r = Curl({a.Url(), b.Url()});
  EXPECT_EQ(r.status, 0) << r.err << Logs();
  EXPECT_EQ(r.out, "AB");
}

TEST_F(HttpFront, TheSiteSeesNeitherProxyCredentialsNorProxyHeaders) {
  HttpOrigin site("hello");
  auto r = Curl({"--proxy-user", "user:secret", "-H", "Proxy-Connection: keep-alive", "-H",
                 "X-Kept: yes", "http://" + Local(site.port()) + "/path?q=1"});
  EXPECT_EQ(r.status, 0) << r.err << Logs();
  EXPECT_EQ(r.out, "hello");
  // Fatal, because the next line indexes the first head.
  ASSERT_EQ(site.heads().size(), 1u);
  const std::string head = site.heads()[0];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(head.rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << head;
  for (const char* gone : {"Proxy-Authorization", "Proxy-Connection", "c2VjcmV0"}) {
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << " reached the site:\n" << head;
  }
  // The line breaks on both sides make the match a whole header line, not part of a longer one.
  EXPECT_NE(head.find("\r\nX-Kept: yes\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
}

// Where a connection failed shows in the log line: the address dialled, the client whose frame
// did not open.
TEST(LogLines, NameTheAddressOfAFailedDialAndOfAClientWithTheWrongPassword) {
  // Nothing listens on closed. It serves twice: as the server address of the lost client and as
  // the target of every request.
  std::uint16_t server_port = FreePort(), socks_port = FreePort(), closed = FreePort();
  Process server(VEXIL_BINARY, {"server", "-l", Local(server_port), "-p", kPassword});
  ASSERT_TRUE(WaitForTCPPort(server_port)) << server.Stderr();
  // A client whose server is down, and one with the wrong password.
  std::uint16_t lost_port = FreePort(), wrong_port = FreePort();
  Process lost(VEXIL_BINARY, {"client", "--http", "-l", Local(lost_port), "-i", "127.0.0.1", "-s",
                              Local(closed), "-p", kPassword});
  // This client reaches the server, so the failing dial to the target happens there and is logged
  // by the server.
  Process right(VEXIL_BINARY, {"client", "--http", "-l", Local(socks_port), "-i", "127.0.0.1",
                               "-s", Local(server_port), "-p", kPassword});
  Process wrong(VEXIL_BINARY, {"client", "--http", "-l", Local(wrong_port), "-i", "127.0.0.1",
                               "-s", Local(server_port), "-p", "not " + kPassword});
  for (auto port : {lost_port, socks_port, wrong_port}) ASSERT_TRUE(WaitForTCPPort(port));
  const std::string target = "http://" + Local(closed) + "/";
  // The results of curl are dropped, since only the log lines these requests cause are checked.
  for (auto port : {lost_port, socks_port, wrong_port}) {
    RunToEnd(kCurl, {"-sS", "--max-time", "5", "-x", "http://" + Local(port), target});
  }
  // The same text is expected in two logs: the lost client dials closed as its server, the server
  // dials it as the destination.
  const std::string dial = "dial tcp " + Local(closed) + ": Connection refused";
  EXPECT_TRUE(lost.WaitForStderr(dial, std::chrono::seconds(5))) << lost.Stderr();
  EXPECT_TRUE(server.WaitForStderr(dial, std::chrono::seconds(5))) << server.Stderr();
  // The client's source port is not known here, so the text before it and the text after it are
  // looked for separately.
  EXPECT_TRUE(server.WaitForStderr("frame from 127.0.0.1:", std::chrono::seconds(5)))
      << server.Stderr();
  EXPECT_TRUE(server.WaitForStderr(": cipher: message authentication failed",
                                   std::chrono::seconds(5)))
      << server.Stderr();
}

}  // namespace
}  // namespace e2e
