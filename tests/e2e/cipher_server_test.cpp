// The real `vexil streamserver` and `vexil ssserver`, spoken to byte by byte by the test's own
// cipher peer: relaying, the reply's head, bad input of every kind, the UDP packet checks, the
// one-time deadline; and the start-up refusals of the commands.
#include <gtest/gtest.h>

#include "cryptutil/random.h"
#include "tests/e2e/support/cipher_peer.h"
#include "tests/e2e/support/echo.h"
#include "tests/e2e/support/process.h"
#include "tests/e2e/support/socks5_peer.h"
#include "tests/e2e/support/udp_socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "cipher-pass";

std::string Local(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct Variant {
  std::string name;
  std::string command;
  vexil::Key (*key)(const std::string&);
  std::size_t head;  // bytes in front of the reply stream
};

const Variant kVariants[] = {
    {"Stream", "streamserver", &StreamKey, 0},
    {"Shadowsocks", "ssserver", &SSKey, 16},
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// The address type that `raw`, read as a client's stream, names.
std::uint8_t TypeOf(const vexil::Key& key, const Bytes& raw) {
  std::unique_ptr<vexil::CFBStream> cfb;
  vexil::CFBStream::Make(key, std::span(raw).first(16), false, cfb);
  std::uint8_t type = raw[16];
  cfb->Apply(&type, &type, 1);
  return type;
}

bool KnownType(std::uint8_t type) { return type == 1 || type == 3 || type == 4; }

class CipherServerTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    port_ = FreePort();
    server_ = StartServing(
        VEXIL_BINARY,
        {GetParam().command, "-l", Local(port_), "-p", kPassword, "--udpDeadline", "2"}, port_);
    // The TCP listener answering says nothing of the UDP socket: the datagram tests wait for it.
    ASSERT_TRUE(WaitForUDPPort(port_)) << server_->Stderr();
    key_ = GetParam().key(kPassword);
  }

  // Data from the server's reply stream, after its head.
  Bytes ReceiveData(CipherStream& s, std::size_t n) {
    Bytes all = s.Receive(GetParam().head + n);
    if (all.size() < GetParam().head) return {};
    return Bytes(all.begin() + GetParam().head, all.end());
  }

  // A stream through the server to the echo gives back what it sent.
  void ExpectServing() {
    CipherStream s(port_, key_);
    ASSERT_TRUE(s.SendHello(Concat({IPv4Block("127.0.0.1", echo_.port()), Text("still here")})));
    EXPECT_EQ(ReceiveData(s, 10), Text("still here")) << server_->Stderr();
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  vexil::Key key_{};
  TcpEcho echo_;
  UdpEcho udp_echo_;
};

TEST_P(CipherServerTest, RelaysAStreamWithItsFirstDataAndLaterPieces) {
  CipherStream s(port_, key_);
  Bytes name = {3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'};
  Bytes port{std::uint8_t(echo_.port() >> 8), std::uint8_t(echo_.port())};
  ASSERT_TRUE(s.SendHello(Concat({name, port, Text("first ")})));
  Bytes later(70000);
  for (std::size_t i = 0; i < later.size(); ++i) later[i] = std::uint8_t(i * 13);
  ASSERT_TRUE(s.Send(later));
  EXPECT_EQ(ReceiveData(s, 6 + later.size()), Concat({Text("first "), later})) << server_->Stderr();
}

TEST_P(CipherServerTest, BadStreamsEndOnlyTheirConnection) {
  // Bytes that decrypt to an address type the server knows would make it dial a meaningless
  // address: draw until the type is unknown.
  Bytes random(64);
  do {
    cryptutil::RandomBytes(random);
  } while (KnownType(TypeOf(key_, random)));
  struct Case {
    const char* what;
    Bytes raw;        // sent as it is
    Bytes plaintext;  // or sent after a fresh IV
    const char* log;
  } cases[] = {
      {"random bytes", random, {}, "Unknown address type"},
      {"a short IV", Bytes(10, 7), {}, "End of file"},
      {"a truncated head", {}, {1, 127, 0}, "End of file"},
      {"an unknown address type", {}, {9, 127, 0, 0, 1, 0, 80}, "Unknown address type"},
  };
  for (const auto& c : cases) {
    CipherStream s(port_, key_);
    ASSERT_TRUE(c.raw.empty() ? s.SendHello(c.plaintext) : s.SendRaw(c.raw)) << c.what;
    s.CloseWrite();
    EXPECT_TRUE(s.Closed()) << c.what;
    EXPECT_TRUE(server_->WaitForStderr(c.log, 5s)) << c.what << ": " << server_->Stderr();
  }
  ExpectServing();
  EXPECT_EQ(echo_.accepted(), 1);
}

TEST_P(CipherServerTest, NameOfLengthZeroClosesWithNothingLogged) {
  // The start-up probe connected and closed without an IV.
  ASSERT_TRUE(server_->WaitForStderr("End of file", 5s));
  std::string before = server_->Stderr();
  CipherStream s(port_, key_);
  ASSERT_TRUE(s.SendHello({3, 0, 0, 80, 'x'}));
  EXPECT_TRUE(s.Closed());
  ExpectServing();
  EXPECT_EQ(server_->Stderr(), before);
}

TEST_P(CipherServerTest, PacketChecksDropOnlyTheBadDatagram) {
  UdpSocket app;
  struct Case {
    const char* what;
    Bytes packet;
    const char* log;
  } cases[] = {
      {"15 bytes", Bytes(15, 1), "crypt data is too short"},
      {"an IV only", Bytes(16, 1), "Data length error"},
      {"no data byte", CipherPacket(key_, IPv4Block("127.0.0.1", udp_echo_.port())),
       "Data length error"},
      {"unknown type", CipherPacket(key_, {2, 127, 0, 0, 1, 0, 53, 'x'}), "Data length error"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app.SendTo(port_, c.packet)) << c.what;
    EXPECT_TRUE(server_->WaitForStderr(c.log, 5s)) << c.what << ": " << server_->Stderr();
  }
  // No exchange was opened by them: the first good packet opens one, to its own destination.
  ASSERT_TRUE(app.SendTo(port_, CipherPacket(key_, Concat({IPv4Block("127.0.0.1", udp_echo_.port()),
                                                           Text("one byte or more")}))));
  Bytes reply = app.Receive();
  ASSERT_FALSE(reply.empty()) << server_->Stderr();
  auto opened = OpenCipherPacket(key_, reply);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->data, Text("one byte or more"));
  // The reply names the host that answered.
  EXPECT_EQ(opened->address, Local(udp_echo_.port()));
}

TEST_P(CipherServerTest, AClientsDatagramsGoWhereEachNamesFromOnePort) {
  UdpSocket app;
  UdpEcho other;
  for (std::uint16_t to : {udp_echo_.port(), other.port()}) {
    ASSERT_TRUE(
        app.SendTo(port_, CipherPacket(key_, Concat({IPv4Block("127.0.0.1", to), Text("d")}))));
    auto opened = OpenCipherPacket(key_, app.Receive());
    ASSERT_TRUE(opened) << server_->Stderr();
    EXPECT_EQ(opened->address, Local(to));
  }
  EXPECT_EQ(other.last_sender(), udp_echo_.last_sender());
  // A silent exchange ends at its deadline (2 s here), and its end is logged.
  EXPECT_TRUE(server_->WaitForStderr("i/o timeout", 5s)) << server_->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Variants, CipherServerTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return info.param.name; });

// The deadline is set once, when the connection is set up: a busy relay ends then too.
TEST(CipherServerDeadline, CutsABusyRelayOnceItPasses) {
  std::uint16_t port = FreePort();
  auto server = StartServing(
      VEXIL_BINARY, {"streamserver", "-l", Local(port), "-p", kPassword, "--tcpDeadline", "1"},
      port);
  TcpEcho echo;
  CipherStream s(port, StreamKey(kPassword));
  ASSERT_TRUE(s.SendHello(IPv4Block("127.0.0.1", echo.port())));
  auto started = std::chrono::steady_clock::now();
  bool cut = false;
  while (std::chrono::steady_clock::now() - started < 5s) {
    if (!s.Send({'b'}) || s.Receive(1).size() != 1) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut) << "the relay outlived its deadline while busy";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
}

TEST(ModeCommands, RefusalsAtStart) {
  std::uint16_t port = FreePort();
  BoundSocket taken = TakeTCPPort(FreePort());
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"streamservers", "-l", Local(port) + " first", "-l", Local(FreePort())},
       "Invalid listenpassword"},
      {{"ssservers", "-l", Local(port) + "  two spaces"}, "Invalid listenpassword"},
      {{"streamclient", "--http", "-l", Local(taken.port()), "-i", "127.0.0.1", "-s", Local(port),
        "-p", kPassword},
       "Address already in use"},
      {{"ssclient", "-l", Local(taken.port()), "-i", "127.0.0.1", "-s", Local(port), "-p",
        kPassword},
       "Address already in use"},
      {{"client", "-l", Local(taken.port()), "-i", "127.0.0.1", "-s", Local(port), "-p", kPassword},
       "Address already in use"},
  };
  for (const auto& c : cases) {
    auto r = RunToEnd(VEXIL_BINARY, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[0] << ": " << r.err;
  }
}

TEST(ModeCommands, CipherServersServeEveryEntry) {
  for (const Variant& v : kVariants) {
    std::uint16_t a = FreePort(), b = FreePort();
    Process servers(VEXIL_BINARY,
                    {v.command + "s", "-l", Local(a) + " first", "-l", Local(b) + " second"});
    TcpEcho echo;
    for (auto [port, password] : {std::pair{a, "first"}, std::pair{b, "second"}}) {
      ASSERT_TRUE(WaitForTCPPort(port)) << servers.Stderr();
      CipherStream s(port, v.key(password));
      ASSERT_TRUE(s.SendHello(Concat({IPv4Block("127.0.0.1", echo.port()), Text("hi")})));
      Bytes got = s.Receive(v.head + 2);
      ASSERT_EQ(got.size(), v.head + 2) << v.name << " " << password << ": " << servers.Stderr();
      EXPECT_EQ(Bytes(got.begin() + v.head, got.end()), Text("hi"));
    }
  }
}

}  // namespace
}  // namespace e2e
