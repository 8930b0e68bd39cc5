// The server link and its QR picture: the encoding of each part, the picture's frame, the
// error-correction level and mask it was drawn with, and the longest link that fits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vexil/errors.h"
#include "vexil/qr.h"

namespace {

const std::string kDark = "\x1b[40m  \x1b[0m";
const std::string kLight = "\x1b[47m  \x1b[0m";

TEST(ServerLink, EncodesKindAddressAndPasswordAsOnePathSegment) {
  struct Case {
    bool stream;
    std::string server, password, link;
  };
  const std::vector<Case> cases = {
      {false, "1.2.3.4:1080", "pass", "vexil://default%201.2.3.4:1080%20pass"},
      {true, "1.2.3.4:1080", "pass", "vexil://stream%201.2.3.4:1080%20pass"},
      {false, "1.2.3.4:1080", "a/b?c,d", "vexil://default%201.2.3.4:1080%20a%2Fb%3Fc%2Cd"},
      {false, "1.2.3.4:1080", "user:pw@host", "vexil://default%201.2.3.4:1080%20user:pw@host"},
      {false, "[::1]:1080", "p", "vexil://default%20%5B::1%5D:1080%20p"},
      {false, "h:1", "50% ;#", "vexil://default%20h:1%2050%25%20%3B%23"},
      {false, "h:1", "-_.~$&+=", "vexil://default%20h:1%20-_.~$&+="},
      {false, "h:1", "\xc3\xa9", "vexil://default%20h:1%20%C3%A9"},
      {false, "h:1", "", "vexil://default%20h:1%20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexil::ServerLink(c.stream, c.server, c.password), c.link) << c.password;
  }
}

// The picture as rows of cells, true for dark.
std::vector<std::vector<bool>> Cells(const std::string& picture) {
  std::vector<std::vector<bool>> rows;
  std::istringstream in(picture);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<bool> row;
    for (std::size_t at = 0; at < line.size();) {
      if (line.compare(at, kDark.size(), kDark) == 0) {
        row.push_back(true);
        at += kDark.size();
      } else if (line.compare(at, kLight.size(), kLight) == 0) {
        row.push_back(false);
        at += kLight.size();
      } else {
        ADD_FAILURE() << "not a cell at " << at << " of a line";
        return rows;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(RenderQR, DrawsTheSymbolAtLevelHWithMask0InsideALightBorder) {
  std::ostringstream out;
  // 37 bytes: version 4 at level H holds 34 bytes, version 5 holds 44.
  const std::string link = "vexil://default%201.2.3.4:1080%20pass";
  ASSERT_FALSE(vexil::RenderQR(link, out));
  const std::string picture = out.str();
  ASSERT_EQ(picture.back(), '\n');
  auto rows = Cells(picture);
  const std::size_t size = 4 * 5 + 17;  // version 5
  ASSERT_EQ(rows.size(), size + 2);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), size + 2);
    EXPECT_FALSE(row.front());
    EXPECT_FALSE(row.back());
  }
  for (std::size_t i = 0; i < size + 2; ++i) {
    EXPECT_FALSE(rows.front()[i]);
    EXPECT_FALSE(rows.back()[i]);
  }
  // Format information beside the top-left finder, column 8 of the symbol (line 9 of the
  // picture), modules 0 to 5 from the top: bits 0 to 5 of 001011010001001, level H, mask 0.
  const std::vector<bool> format = {true, false, false, true, false, false};
  for (std::size_t y = 0; y < format.size(); ++y) EXPECT_EQ(rows[9][y + 1], format[y]) << y;
  // The finder's corners; the timing pattern runs along line 7 (column 6 of the symbol) and
  // along cell 7 of every line (row 6).
  EXPECT_TRUE(rows[1][1] && rows[1][7] && rows[7][1] && rows[7][7]);
  for (std::size_t i = 8; i < size - 8; ++i) {
    EXPECT_EQ(rows[7][i + 1], i % 2 == 0) << i;
    EXPECT_EQ(rows[i + 1][7], i % 2 == 0) << i;
  }
}

TEST(RenderQR, TheLongestLinkIsVersion40AndOneByteMoreIsRefused) {
  std::ostringstream fits;
  ASSERT_FALSE(vexil::RenderQR(std::string(1273, 'a'), fits));
  EXPECT_EQ(Cells(fits.str()).size(), 177u + 2);

  std::ostringstream refused;
  EXPECT_EQ(vexil::RenderQR(std::string(1274, 'a'), refused), vexil::Errc::kLinkTooLong);
  EXPECT_EQ(refused.str(), "");
}

}  // namespace
