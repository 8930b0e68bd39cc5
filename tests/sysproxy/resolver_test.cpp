// The VPN's changes to the system's DNS settings and what it reads of the routing table: the
// resolver file is put back as it was found, also after a run that was killed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sysproxy/default_gateway.h"
#include "sysproxy/resolver_file.h"

namespace {

namespace fs = std::filesystem;

TEST(DefaultGateway, TheFirstAddressAfterDefault) {
  struct Case {
    const char* routes;
    const char* gateway;  // nullptr: none found
  };
  const Case cases[] = {
      {"default via 192.168.1.1 dev eth0 proto dhcp metric 100\n10.0.0.0/8 dev eth1\n", "192.168.1.1"},
      {"10.200.0.0/30 dev veth0 proto kernel scope link src 10.200.0.1\ndefault via 10.200.0.2 dev veth0\n",
       "10.200.0.2"},
      {"0.0.0.0/1 via 10.9.9.1 dev tun0\n10.9.9.0/24 dev tun0 proto kernel scope link src 10.9.9.2\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string gateway;
    std::error_code ec = sysproxy::ParseDefaultGateway(c.routes, gateway);
    if (c.gateway == nullptr) {
      EXPECT_EQ(ec.message(), "Can not find default gateway") << c.routes;
    } else {
      EXPECT_FALSE(ec) << c.routes;
      EXPECT_EQ(gateway, c.gateway);
    }
  }
}

// Gives each test a directory of its own, so the machine's real resolver file is not touched.
// kept_ lies in a run subdirectory that SetUp does not create, so keeping a copy has to work
// without it.
class ResolverFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/vexil-resolver-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/resolv.conf";
    kept_ = dir_ + "/run/resolv.conf.kept";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is flushed and closed at the end of the statement, so the text is in the
  // file before the next call reads it.
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string dir_, path_, kept_;
};

TEST_F(ResolverFile, TheContentIsPutBackAfterTheRun) {
  const std::string original = "# written by the network manager\nnameserver 192.0.2.53\nsearch example.org\n";
  Write(path_, original);
  sysproxy::ResolverKeeper keeper(path_, kept_);
  ASSERT_FALSE(keeper.Keep());
  ASSERT_FALSE(sysproxy::SetDNSServer("127.0.0.1", path_));
  EXPECT_EQ(Read(path_), "nameserver 127.0.0.1");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Processes of other users read the resolver file too, so it has to stay readable for all.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_FALSE(keeper.Restore());
  EXPECT_EQ(Read(path_), original);
  // A copy left behind would be taken for that of a killed run by the next Keep, which prefers it
  // to the file's current content.
  EXPECT_FALSE(fs::exists(kept_));
}

TEST_F(ResolverFile, ALinkStaysALinkAndItsTargetGetsItsContentBack) {
  const std::string target = dir_ + "/stub-resolv.conf";
  Write(target, "nameserver 127.0.0.53\noptions edns0\n");
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  sysproxy::ResolverKeeper keeper(path_, kept_);
  ASSERT_FALSE(keeper.Keep());
  ASSERT_FALSE(sysproxy::SetDNSServer("127.0.0.1", path_));
  // The new content has to go through the link into its target; renaming a new file over path_
  // would replace the link itself.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read(path_), "nameserver 127.0.0.1");
  ASSERT_FALSE(keeper.Restore());
  ASSERT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), target);
  EXPECT_EQ(Read(target), "nameserver 127.0.0.53\noptions edns0\n");
}

TEST_F(ResolverFile, ARunThatWasKilledIsUndoneByTheNextStart) {
  Write(path_, "nameserver 192.0.2.53\n");
  {
    sysproxy::ResolverKeeper killed(path_, kept_);
    ASSERT_FALSE(killed.Keep());
    ASSERT_FALSE(sysproxy::SetDNSServer("127.0.0.1", path_));
  }  // never restored
  sysproxy::ResolverKeeper next(path_, kept_);
  ASSERT_FALSE(next.Keep());  // keeps the original, not the killed run's 127.0.0.1
  ASSERT_FALSE(sysproxy::SetDNSServer("127.0.0.1", path_));
  ASSERT_FALSE(next.Restore());
  EXPECT_EQ(Read(path_), "nameserver 192.0.2.53\n");
}

TEST_F(ResolverFile, WithoutACopyTheFileNamesAPublicServer) {
  Write(path_, "nameserver 127.0.0.1");
  sysproxy::ResolverKeeper keeper(path_, kept_);
  ASSERT_FALSE(keeper.Restore());
  EXPECT_EQ(Read(path_), "nameserver 8.8.8.8");
}

// Keep has to record that there was no file. That differs from having no copy at all, where
// Restore writes a public server instead of removing the file.
TEST_F(ResolverFile, AMissingFileIsMissingAgainAfterTheRun) {
  sysproxy::ResolverKeeper keeper(path_, kept_);
  ASSERT_FALSE(keeper.Keep());
  ASSERT_FALSE(sysproxy::SetDNSServer("127.0.0.1", path_));
  ASSERT_FALSE(keeper.Restore());
  EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
