// The UDP exchange table on a private loop: datagrams that arrive while an exchange is being
// dialled join it, an ending exchange removes only its own entry, the reply loop hands replies
// over with their senders and ends on silence, and an unconnected exchange sends each datagram
// where it names and takes replies only from hosts it sent to.
#include "platform/exchange_table.h"

#include <gtest/gtest.h>

#include "platform/hostport.h"
#include "tests/socks5/loopback.h"
#include "tests/support/run_task.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::RunTask;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Records what the reply loop hands over.
struct Recorder final : ExchangeReplies {
  std::vector<std::string> replies;
  std::vector<std::uint16_t> senders;  // their ports
  std::size_t room = 0;
  int ended = 0;
  std::error_code read_error;

  Task<std::error_code> Reply(const UDPExchange&, const udp::endpoint& sender,
                              std::span<std::uint8_t> buffer, std::size_t r,
                              std::size_t n) override {
    room = r;
    replies.emplace_back(reinterpret_cast<const char*>(buffer.data() + r), n);
    senders.push_back(sender.port());
    co_return std::error_code{};
  }
  void Ended(const UDPExchange&, std::error_code ec) override {
    ++ended;
    read_error = ec;
  }
};

struct ExchangeTableTest : ::testing::Test {
  // Declared first, destroyed last: tables left in the reply loops of `io` cancel their
  // janitor's timer when io's destruction frees them.
  asio::io_context janitors;  // never run
  asio::io_context io;
  Clock::time_point now = Clock::now();
  loopback::Udp target;       // where the exchanges' sockets are connected
  const udp::endpoint client{asio::ip::make_address("127.0.0.1"), 5000};

  std::shared_ptr<ExchangeTable> Table(int udpDeadline) {
    return std::make_shared<ExchangeTable>(janitors.get_executor(), udpDeadline,
                                           [this] { return now; });
  }

  // Dial before any reply loop runs: RunTask runs the loop until it has nothing left to do.
  UdpConnPtr Dialled() {
    UdpConnPtr conn;
    EXPECT_FALSE(UdpConn::Listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, conn));
    EXPECT_FALSE(RunTask(io, conn->Connect({asio::ip::make_address("127.0.0.1"), target.Port()})));
    return conn;
  }

  // Whether `datagram` found an exchange (no new one was reserved).
  bool Found(ExchangeTable& table, const std::string& datagram) {
    std::shared_ptr<UDPExchange> fresh;
    std::error_code sent;
    bool created = table.SendOrReserve(client, Bytes(datagram), fresh, sent);
    EXPECT_FALSE(sent);
    return !created;
  }
};

TEST_F(ExchangeTableTest, DatagramsArrivingWhileDiallingJoinTheOneExchangeInOrder) {
  auto table = Table(0);
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  ASSERT_TRUE(table->SendOrReserve(client, Bytes("first"), fresh, sent));
  // The resolver's A and AAAA queries leave one port back to back: neither may open a second
  // exchange.
  EXPECT_TRUE(Found(*table, "second"));
  EXPECT_TRUE(Found(*table, "third"));
  EXPECT_EQ(table->Size(), 1u);

  auto recorder = std::make_shared<Recorder>();
  ASSERT_FALSE(table->Open(fresh, Dialled(), Bytes("first"), recorder));
  EXPECT_TRUE(Found(*table, "fourth"));
  for (const char* want : {"first", "second", "third", "fourth"}) EXPECT_EQ(target.Recv(), want);
}

TEST_F(ExchangeTableTest, AnEndingExchangeRemovesOnlyItsOwnEntry) {
  auto table = Table(0);
  std::shared_ptr<UDPExchange> old_one, new_one;
  std::error_code sent;
  auto old_socket = Dialled();
  auto new_socket = Dialled();
  ASSERT_TRUE(table->SendOrReserve(client, Bytes("a"), old_one, sent));
  auto old_recorder = std::make_shared<Recorder>();
  ASSERT_FALSE(table->Open(old_one, old_socket, Bytes("a"), old_recorder));

  // The entry expires while its reply loop still runs; the next datagram opens a second exchange.
  now += kDefaultExpiry;
  ASSERT_TRUE(table->SendOrReserve(client, Bytes("b"), new_one, sent));
  ASSERT_FALSE(table->Open(new_one, new_socket, Bytes("b"), std::make_shared<Recorder>()));

  old_socket->Close();  // the first exchange ends
  io.restart();
  io.run_for(200ms);
  ASSERT_EQ(old_recorder->ended, 1);
  EXPECT_EQ(table->Size(), 1u);
  EXPECT_TRUE(Found(*table, "c"));
}

TEST_F(ExchangeTableTest, AnAbandonedExchangeDropsWhatJoinedItAndLeavesNoEntry) {
  auto table = Table(0);
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  ASSERT_TRUE(table->SendOrReserve(client, Bytes("first"), fresh, sent));
  EXPECT_TRUE(Found(*table, "joined"));
  table->Abandon(fresh);
  EXPECT_EQ(table->Size(), 0u);
  EXPECT_FALSE(Found(*table, "next"));  // starts afresh
  EXPECT_FALSE(target.Recv(100ms));
}

TEST_F(ExchangeTableTest, RepliesComeWithRoomInFrontAndSilenceEndsTheExchange) {
  auto table = Table(1);
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  ASSERT_TRUE(table->SendOrReserve(client, Bytes("ask"), fresh, sent));
  auto socket = Dialled();
  auto recorder = std::make_shared<Recorder>();
  ASSERT_FALSE(table->Open(fresh, socket, Bytes("ask"), recorder));
  ASSERT_EQ(target.Recv(), "ask");
  target.SendTo("answer", socket->LocalAddr().port());

  auto started = Clock::now();
  io.restart();
  io.run_for(5s);  // returns once the loop has ended
  EXPECT_GE(Clock::now() - started, 900ms);
  EXPECT_EQ(recorder->replies, std::vector<std::string>{"answer"});
  EXPECT_EQ(recorder->room, ExchangeTable::kReplyRoom);
  EXPECT_EQ(recorder->ended, 1);
  EXPECT_TRUE(recorder->read_error);
  EXPECT_EQ(table->Size(), 0u);
  EXPECT_TRUE(socket->Closed());
}

TEST_F(ExchangeTableTest, AnUnconnectedExchangeSendsEachDatagramWhereItNamesFromOnePort) {
  auto table = Table(1);
  loopback::Udp other;  // a second destination
  const udp::endpoint first_host{asio::ip::make_address("127.0.0.1"), target.Port()};
  const udp::endpoint second_host{asio::ip::make_address("127.0.0.1"), other.Port()};
  // The second host's datagram joins while the exchange is being opened.
  std::shared_ptr<UDPExchange> fresh;
  std::error_code sent;
  ASSERT_TRUE(table->SendOrReserve(client, &first_host, Bytes("to first"), fresh, sent));
  EXPECT_FALSE(table->SendOrReserve(client, &second_host, Bytes("to second"), fresh, sent));
  UdpConnPtr socket;
  ASSERT_FALSE(UdpConn::OpenForAnyPeer(io.get_executor(), socket));
  auto recorder = std::make_shared<Recorder>();
  ASSERT_FALSE(table->Open(fresh, socket, Bytes("to first"), &first_host, recorder));
  EXPECT_FALSE(table->SendTo(io.get_executor(), client, second_host, Bytes("again"),
                             [] { return std::make_shared<Recorder>(); }));
  EXPECT_EQ(table->Size(), 1u);
  EXPECT_EQ(target.Recv(), "to first");
  EXPECT_EQ(other.Recv(), "to second");
  EXPECT_EQ(other.Recv(), "again");

  // Both answer to the one port they were sent from; a host nobody sent to is not heard.
  const std::uint16_t port = socket->LocalAddr().port();
  loopback::Udp stranger;
  stranger.SendTo("not asked", port);
  target.SendTo("from first", port);
  other.SendTo("from second", port);
  io.restart();
  io.run_for(3s);  // until the silence ends the exchange
  EXPECT_EQ(recorder->replies, (std::vector<std::string>{"from first", "from second"}));
  EXPECT_EQ(recorder->senders, (std::vector<std::uint16_t>{target.Port(), other.Port()}));
  EXPECT_EQ(recorder->ended, 1);
}

}  // namespace
}  // namespace platform
