// The destination an address block names, as the servers dial it: never an empty host, which
// would be the server's own machine.
#include "vexil/seams/destination.h"

#include <gtest/gtest.h>

#include <vector>

#include "vexil/errors.h"

namespace vexil {
namespace {

TEST(DestinationOf, NamesTheHostOrRefusesTheBlock) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"IPv4", {1, 10, 0, 0, 1, 0, 80}, "10.0.0.1:80"},
      {"a name", {3, 3, 'a', '.', 'b', 0x01, 0xbb}, "a.b:443"},
      {"an empty name", {3, 0, 0, 80}, ""},
      {"a name shorter than its length byte", {3, 9, 'a', 0, 80}, ""},
      {"an unknown type", {9, 1, 2, 3, 4, 0, 80}, ""},
      {"too short for a port", {1, 0}, ""},
  };
  for (const auto& c : cases) {
    std::string destination;
    std::error_code ec = DestinationOf(c.block, destination);
    if (c.want.empty()) {
      EXPECT_TRUE(ec) << c.name << " gave " << destination;
    } else {
      EXPECT_FALSE(ec) << c.name << ": " << ec.message();
      EXPECT_EQ(destination, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace vexil
