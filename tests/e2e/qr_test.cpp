// `qr` read back by a real QR decoder: the printed picture is turned into an image and zbarimg
// must find the exact link in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/support/process.h"

namespace e2e {
namespace {

// A module is two spaces on a black (40) or white (47) background, then a colour reset. Both
// strings are 11 bytes long, which lets the parser step by the same length for either.
const std::string kDark = "\x1b[40m  \x1b[0m";
const std::string kLight = "\x1b[47m  \x1b[0m";

// The printed picture as a plain PBM image: 8 pixels a module, 4 more light modules around it
// (the printed border is one module; decoders want a wider quiet zone).
std::string PictureToPBM(const std::string& picture) {
  std::vector<std::vector<bool>> rows;
  std::istringstream in(picture);
  for (std::string line; std::getline(in, line);) {
    std::vector<bool> row;
    for (std::size_t at = 0; at < line.size();) {
      bool dark = line.compare(at, kDark.size(), kDark) == 0;
      // A module cut short at the end of a line matches neither string, so it throws too, as does
      // any other stray byte.
      if (!dark && line.compare(at, kLight.size(), kLight) != 0) {
        throw std::runtime_error("not a module at byte " + std::to_string(at));
      }
      row.push_back(dark);
      at += kDark.size();
    }
    rows.push_back(row);
  }
  const int scale = 8, margin = 4;
  // The picture is taken to be square, its side being the number of lines: 27 lines give 27 + 8 =
  // 35 modules, an image of 280 by 280 pixels.
  const int modules = static_cast<int>(rows.size()) + 2 * margin;
  std::ostringstream pbm;
  pbm << "P1\n" << modules * scale << ' ' << modules * scale << '\n';
  for (int y = 0; y < modules * scale; ++y) {
    for (int x = 0; x < modules * scale; ++x) {
      // Pixels 0 to 31 give -4 to -1, the added margin; pixel 32 is the first of module 0.
      // Whatever falls outside the picture, or past the end of a shorter row, is drawn light.
      int r = y / scale - margin, c = x / scale - margin;
      bool inside = r >= 0 && c >= 0 && r < int(rows.size()) && c < int(rows[r].size());
      pbm << (inside && rows[r][c] ? '1' : '0');
    }
    pbm << '\n';
  }
  return pbm.str();
}

std::string Decode(const std::string& pbm) {
  auto path = std::filesystem::temp_directory_path() /
              ("vexil-qr-" + std::to_string(::getpid()) + ".pbm");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it. The process id in its name keeps test processes running side by side apart.
  std::ofstream(path) << pbm;
  auto r = RunToEnd("/usr/bin/zbarimg", {"--raw", "-q", path.string()});
  std::filesystem::remove(path);
  if (r.status != 0) throw std::runtime_error("zbarimg found no code: " + r.err);
  // Only the one newline that zbarimg puts after a code is dropped; a second code found in the
  // image would stay in the text and fail the comparison.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

TEST(QRCommand, ADecoderReadsBackTheExactLink) {
  if (!std::filesystem::exists("/usr/bin/zbarimg")) {
    FAIL() << "zbarimg is not installed (scripts/install-deps test installs zbar-tools)";
  }
  struct Case {
    std::vector<std::string> flags;
    std::string link;
  };
  // The separating spaces become %20, and the slash, question mark, comma and square brackets are
  // escaped, while colon and @ stay as they are. The 300-character password makes a much denser
  // picture.
  const std::vector<Case> cases = {
      {{"-s", "1.2.3.4:1080", "-p", "secret"}, "vexil://default%201.2.3.4:1080%20secret"},
      {{"-s", "1.2.3.4:1080", "-p", "a/b?c,d:e@f", "--stream"},
       "vexil://stream%201.2.3.4:1080%20a%2Fb%3Fc%2Cd:e@f"},
      {{"-s", "[2001:db8::1]:443", "-p", std::string(300, 'x')},
       "vexil://default%20%5B2001:db8::1%5D:443%20" + std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"qr"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = RunToEnd(VEXIL_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Decode(PictureToPBM(r.out)), c.link);
  }
}

TEST(QRCommand, ALinkTooLongForAnyQRCodeFailsWithAMessage) {
  // The 300 characters above still fit, 1300 must not. Nothing may reach standard output, so a
  // failed run leaves no partial picture there.
  auto r = RunToEnd(VEXIL_BINARY, {"qr", "-s", "1.2.3.4:1080", "-p", std::string(1300, 'x')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Link too long for a QR code"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace e2e
