// The trace line: one format for every mode, and nothing a peer names (a host, an error's
// text) can break it into two lines or fake a field.
#include <gtest/gtest.h>

#include "platform/service_metrics.h"
#include "platform/trace_line.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(TraceLine, FieldsInOrderAndPeerTextQuoted) {
  const ServiceLabel service{0, "ssserver", "0.0.0.0:8388"};
  struct Case {
    std::string to, end, want;
  };
  const std::vector<Case> cases = {
      {"example.com:443", "closed",
       "conn mode=ssserver listen=0.0.0.0:8388 from=[::1]:5000 to=example.com:443 up=12 down=3456 "
       "duration=1.250s end=closed"},
      {"", "dial tcp 192.0.2.1:80: Connection refused",
       "conn mode=ssserver listen=0.0.0.0:8388 from=[::1]:5000 to=- up=12 down=3456 "
       "duration=1.250s end=\"dial tcp 192.0.2.1:80: Connection refused\""},
      // A name with a line break and a fake field stays one quoted value.
      {"evil\n2026/01/01 00:00:00 conn end=closed:80", "closed",
       "conn mode=ssserver listen=0.0.0.0:8388 from=[::1]:5000 "
       "to=\"evil\\n2026/01/01 00:00:00 conn end=closed:80\" up=12 down=3456 duration=1.250s "
       "end=closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TraceLine({.kind = "conn",
                         .service = &service,
                         .from = "[::1]:5000",
                         .to = c.to,
                         .up = 12,
                         .down = 3456,
                         .duration = 1250ms,
                         .end = c.end}),
              c.want);
  }
}

}  // namespace
}  // namespace platform
