#include "platform/error_context.h"

#include <gtest/gtest.h>

#include "cryptutil/errors.h"
#include "platform/errors.h"
#include "vexil/errors.h"

namespace platform {
namespace {

TEST(WithContext, PutsWhereInFrontOfThePlatformsTextsOnly) {
  struct Case {
    const char* name;
    std::error_code ec;
    std::string want;
  };
  const Case cases[] = {
      {"system error", std::make_error_code(std::errc::connection_refused),
       "dial tcp 1.2.3.4:80: Connection refused"},
      {"platform time-out", Errc::kTimeout, "dial tcp 1.2.3.4:80: i/o timeout"},
      {"crypto library", cryptutil::Errc::kAuthFailed,
       "dial tcp 1.2.3.4:80: cipher: message authentication failed"},
      {"a protocol's fixed text stays", vexil::Errc::kExpiredRequest, "Expired request"},
      {"a quoted crypto text stays", cryptutil::Errc::kDataTooShort, "crypt data is too short"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithContext(c.ec, "dial tcp 1.2.3.4:80").message(), c.want) << c.name;
  }
  EXPECT_FALSE(WithContext({}, "nothing"));
}

TEST(WithContext, KeepsTheFirstContextAndComparesLikeTheOriginal) {
  auto refused = std::make_error_code(std::errc::connection_refused);
  auto ec = WithContext(WithContext(refused, "dial tcp a:1"), "client b:2");
  EXPECT_EQ(ec.message(), "dial tcp a:1: Connection refused");
  EXPECT_EQ(ec, std::errc::connection_refused);
}

}  // namespace
}  // namespace platform
