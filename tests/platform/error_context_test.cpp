/*
 * Checks that an error can be given a context or a new text and still be recognised as the error
 * it was made from. WithContext puts a prefix before some messages and leaves the fixed protocol
 * texts alone, while WithText replaces the message altogether. Comparison with == and Wraps must
 * then see through either wrapper, or through one laid over the other.
 */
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
  // An empty error_code means success, and adding a context must not turn it into a failure.
  EXPECT_FALSE(WithContext({}, "nothing"));
}

TEST(WithContext, KeepsTheFirstContextAndComparesLikeTheOriginal) {
  auto refused = std::make_error_code(std::errc::connection_refused);
  // The inner context wins: "client b:2" does not appear in the message.
  auto ec = WithContext(WithContext(refused, "dial tcp a:1"), "client b:2");
  EXPECT_EQ(ec.message(), "dial tcp a:1: Connection refused");
  EXPECT_EQ(ec, std::errc::connection_refused);
}

// A text over an error that has a context of its own (a hint added to "frame from ...") still
// is what it wraps, and another error is not.
TEST(WithText, OverAContextComparesLikeTheOriginal) {
  auto framed = WithContext(cryptutil::Errc::kAuthFailed, "frame from 1.2.3.4:5");
  // This makes two layers, the text over the context over kAuthFailed, and Wraps has to reach the
  // innermost.
  auto hinted = WithText(framed.message() + " (a wrong password)", framed);
  EXPECT_EQ(hinted.message(),
            "frame from 1.2.3.4:5: cipher: message authentication failed (a wrong password)");
  EXPECT_TRUE(Wraps(hinted, cryptutil::Errc::kAuthFailed));
  EXPECT_TRUE(Wraps(framed, cryptutil::Errc::kAuthFailed));
  EXPECT_FALSE(Wraps(hinted, vexil::Errc::kExpiredRequest));
  // A bare code with no wrapper counts as wrapping itself.
  EXPECT_TRUE(Wraps(vexil::Errc::kExpiredRequest, vexil::Errc::kExpiredRequest));
  EXPECT_EQ(WithText("late", std::make_error_code(std::errc::timed_out)), std::errc::timed_out);
}

}  // namespace
}  // namespace platform
