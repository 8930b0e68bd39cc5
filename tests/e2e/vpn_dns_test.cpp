// DNS through the TUN engine: dig in the client namespace asks 8.8.8.8, which only the far
// host has (tests/e2e/support/vpn_dns_peer.py, counting the queries that reach it). The engine
// caches answers by question and replays them with the asker's identification; dig takes only
// an answer with its own query's identification. Runs as root.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/support/vpn_fixture.h"

namespace {

using namespace std::chrono_literals;

class VpnDns : public e2e::VpnEngineTest {
 protected:
  e2e::Finished Dig(const std::string& name, const std::string& type, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"dig", "@" + std::string(e2e::kDnsServer), name, type, "+tries=1", "+time=5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return road_.RunInClient(args, 15s);
  }
  static bool Has(const e2e::Finished& dig, const std::string& text) {
    return dig.out.find(text) != std::string::npos;
  }
  // The identifications in the message headers that dig printed (with +qr: the query's, then
  // the answer's).
  static std::vector<std::string> Identifications(const e2e::Finished& dig) {
    std::vector<std::string> ids;
    const std::string header = "->>HEADER<<-", id = ", id: ";
    for (auto at = dig.out.find(header); at != std::string::npos; at = dig.out.find(header, at + 1)) {
      auto from = dig.out.find(id, at) + id.size();
      ids.push_back(dig.out.substr(from, dig.out.find('\n', from) - from));
    }
    return ids;
  }
};

TEST_F(VpnDns, RepeatWithinTheTimeToLiveIsAnsweredFromTheCacheWithItsOwnIdentification) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("query " + std::to_string(round));
    e2e::Finished dig = Dig("a.test", "A", {"+qr"});
    EXPECT_EQ(dig.status, std::optional<int>(0)) << dig.out << dig.err << road_.Logs();
    EXPECT_TRUE(Has(dig, "status: NOERROR")) << dig.out;
    EXPECT_TRUE(Has(dig, "IN\tA\t192.0.2.1")) << dig.out;
    std::vector<std::string> ids = Identifications(dig);
    ASSERT_EQ(ids.size(), 2u) << dig.out;
    EXPECT_EQ(ids[1], ids[0]) << "the answer carries another query's identification";
  }
  EXPECT_EQ(road_.DnsQueries("a.test.", "A"), 1u) << "the repeat reached the server";

  // The same name with another type is another question.
  e2e::Finished aaaa = Dig("a.test", "AAAA");
  EXPECT_EQ(aaaa.status, std::optional<int>(0)) << aaaa.out << aaaa.err;
  EXPECT_TRUE(Has(aaaa, "IN\tAAAA\t2001:db8::1")) << aaaa.out;
  EXPECT_EQ(road_.DnsQueries("a.test.", "AAAA"), 1u);
}

TEST_F(VpnDns, NameErrorsAndEmptyAnswersAreNotCached) {
  struct Case {
    const char* name;
    const char* status;
  };
  for (const Case& c : {Case{"nx.test", "NXDOMAIN"}, Case{"empty.test", "NOERROR"}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      e2e::Finished dig = Dig(c.name, "A");
      EXPECT_EQ(dig.status, std::optional<int>(0)) << dig.out << dig.err << road_.Logs();
      EXPECT_TRUE(Has(dig, std::string("status: ") + c.status)) << dig.out;
      EXPECT_TRUE(Has(dig, "ANSWER: 0,")) << dig.out;
    }
    EXPECT_EQ(road_.DnsQueries(std::string(c.name) + ".", "A"), 2u) << "each query reaches the server";
  }
}

// 4000 bytes do not fit one packet of the device: the engine sends the answer in fragments,
// which the kernel reassembles for dig.
TEST_F(VpnDns, AnswerOf4000BytesArrivesReassembled) {
  e2e::Finished dig = Dig("big.test", "TXT", {"+bufsize=4096", "+ignore"});
  EXPECT_EQ(dig.status, std::optional<int>(0)) << dig.out << dig.err << road_.Logs();
  EXPECT_TRUE(Has(dig, "MSG SIZE  rcvd: 4000")) << dig.out;
  EXPECT_TRUE(Has(dig, "ANSWER: 16,")) << dig.out;
  for (int i = 0; i < 16; ++i) {
    char record[16];
    std::snprintf(record, sizeof record, "\"record-%02d-", i);
    EXPECT_TRUE(Has(dig, record)) << record << " is missing:\n" << dig.out;
  }
}

}  // namespace
