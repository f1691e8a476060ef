// SPDX-License-Identifier: Apache-2.0
// The binary PPM reader: header forms, failures, and allocation only for a
// raster that is present.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixmap.h"
#include "image_fixtures.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::raster_of;
using testing::TempDir;

const std::string kRedBlue("\xff\0\0\0\0\xff", 6);  // a red pixel, then a blue one

struct PpmCase {
  const char* name;
  std::string bytes;
  bool loads;
  uint64_t width = 0;
  uint64_t height = 0;
  std::string raster = {};
};

TEST(PpmReader, HeaderFormsAndFailures) {
  const std::string header = "P6\n2 1\n255\n";
  const std::vector<PpmCase> cases = {
      {"comment after magic", "P6\n# by hand\n2 1\n255\n" + kRedBlue, true, 2, 1, kRedBlue},
      {"one line", "P6 2 1 255\n" + kRedBlue, true, 2, 1, kRedBlue},
      {"CR LF line ends", "P6\r\n2 1\r\n255\r\n" + kRedBlue, true, 2, 1, kRedBlue},
      {"comments everywhere, several in a row",
       "P6 #a\n#b\n 2#c\n#d\n1\n#e\n#f\n255#g\n#h\n" + kRedBlue, true, 2, 1, kRedBlue},
      {"every kind of whitespace", "\t P6\t2\v1\f255\r" + kRedBlue, true, 2, 1, kRedBlue},
      {"bytes after the raster", header + kRedBlue + "tail", true, 2, 1, kRedBlue},
      {"width 0", "P6\n0 1\n255\n", true, 0, 1, ""},
      {"P3 magic", "P3\n2 1\n255\n" + kRedBlue, false},
      {"longer magic", "P6x\n2 1\n255\n" + kRedBlue, false},
      {"maximum value 65535", "P6\n2 1\n65535\n" + kRedBlue + kRedBlue, false},
      {"raster one byte short", header + kRedBlue.substr(0, 5), false},
      // A raster whose first bytes look like white space or a comment: read
      // from the one white-space byte after the maximum value.
      {"raster starts with a space", header + " " + kRedBlue.substr(1), true, 2, 1,
       " " + kRedBlue.substr(1)},
      {"raster starts with a tab and a line feed", header + "\t\n" + kRedBlue.substr(2), true, 2, 1,
       "\t\n" + kRedBlue.substr(2)},
      {"raster starts with '#'", header + "#" + kRedBlue.substr(1), true, 2, 1,
       "#" + kRedBlue.substr(1)},
      {"raster is '#' and a line feed", header + "#\n\n\n\n\n", true, 2, 1, "#\n\n\n\n\n"},
      // Where both readings fit, the raster starts after the white space, as
      // it always has: keys of such files stay what they were.
      {"raster starts with a space, one byte after it", header + " " + kRedBlue.substr(1) + "t",
       true, 2, 1, kRedBlue.substr(1) + "t"},
      {"raster one byte short after a space", header + " " + kRedBlue.substr(1, 4), false},
      {"no white space after the maximum value, raster short",
       "P6\n2 1\n255#\n" + kRedBlue.substr(1), false},
      {"comment runs to the end of the file", header + "#", false},
      {"signed width", "P6\n+2 1\n255\n" + kRedBlue, false},
      {"height missing", "P6\n2\n255\n" + kRedBlue, false},
      {"number beyond 64 bits", "P6\n18446744073709551617 1\n255\n" + kRedBlue, false},
      {"raster size beyond 64 bits", "P6\n4294967296 4294967296\n255\n" + kRedBlue, false},
      {"small file declaring 10 GB of raster", "P6\n60000 60000\n255\n" + kRedBlue, false},
      {"small file declaring 2^33 pixels", "P6\n100000 100000\n255\n" + kRedBlue, false},
      {"empty file", "", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir.file("x.ppm"), c.bytes);
    Pixmap p;
    ASSERT_EQ(p.from_ppm(dir.file("x.ppm")), c.loads) << c.name;
    if (!c.loads) {
      EXPECT_EQ(p.data(), nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(raster_of(p), c.raster) << c.name;
    EXPECT_EQ(p.width(), c.width) << c.name;
    EXPECT_EQ(p.cols(), c.width) << c.name;
    EXPECT_EQ(p.height(), c.height) << c.name;
    EXPECT_EQ(p.rows(), c.height) << c.name;
    EXPECT_EQ(p.size(), c.width * c.height) << c.name;
    EXPECT_EQ(p.rotation(), Pixmap::none) << c.name;
  }
}

// djpeg writes a photograph whose top-left pixel is dark as a PPM whose
// raster starts with a byte that looks like white space or "#". That PPM is
// the backup of a photograph's pixels, so it must give the pixels, and the
// digest, of the JPEG it came from.
TEST(PpmReader, DjpegOutputStartingWithBlankOrHashGivesTheJpegsPixels) {
  TempDir dir;
  for (const int first : {0x20, 0x09, 0x23}) {
    SCOPED_TRACE(first);
    // A flat grey decodes to the value encoded, or one close to it: try a few.
    std::string decoded;
    for (int red = first - 16; red <= first + 16 && (decoded.empty() || decoded[0] != first);
         ++red) {
      std::string rgb;
      for (int i = 0; i < 16 * 16; ++i) rgb.append(3, static_cast<char>(red));  // a grey
      testing::write_ppm(dir.file("flat.ppm"), 16, 16, rgb);
      ASSERT_EQ(testing::run_shell("cd " + dir.path().string() +
                                   " && cjpeg -quality 95 flat.ppm > p.jpg &&"
                                   " djpeg -ppm p.jpg > p.ppm"),
                0);
      const std::string ppm = testing::read_file(dir.file("p.ppm"));
      decoded = ppm.substr(ppm.size() - 16 * 16 * 3);
    }
    ASSERT_EQ(decoded[0], first);
    Pixmap from_jpeg, from_ppm;
    ASSERT_TRUE(from_jpeg.from_jpg(dir.file("p.jpg"), kMaxTotalPixels, true));
    ASSERT_TRUE(from_ppm.from_ppm(dir.file("p.ppm"), kMaxTotalPixels, true));
    EXPECT_EQ(raster_of(from_ppm), decoded);
    EXPECT_EQ(raster_of(from_ppm), raster_of(from_jpeg));
    EXPECT_EQ(from_ppm.digest, from_jpeg.digest);
  }
}

TEST(PpmReader, PixelsReadAsPackedColours) {
  TempDir dir;
  testing::write_file(dir.file("x.ppm"), "P6\n# c\n2 1\n255\n" + kRedBlue);
  Pixmap p;
  ASSERT_TRUE(p.from_ppm(dir.file("x.ppm")));
  EXPECT_EQ(p.get_pixel(0, 0), 0xFFu);
  EXPECT_EQ(p.get_pixel(0, 1), 0xFF0000u);
  EXPECT_GT(p.decode_time.count(), 0);  // timed like the other readers
}

TEST(PpmReader, FailureFreesThePixelsAndThrowsNothing) {
  TempDir dir;
  testing::write_ppm(dir.file("good.ppm"), 2, 1, kRedBlue);
  testing::write_file(dir.file("bad.ppm"), "P6\n2 1\n255\n");
  Pixmap p;
  ASSERT_TRUE(p.from_ppm(dir.file("good.ppm")));
  EXPECT_FALSE(p.from_ppm(dir.file("bad.ppm")));
  EXPECT_EQ(p.data(), nullptr);
  ASSERT_TRUE(p.from_ppm(dir.file("good.ppm")));
  EXPECT_FALSE(p.from_ppm(dir.file("missing.ppm")));
  EXPECT_EQ(p.data(), nullptr);
}

TEST(PpmReader, ImageBeyondThePixelBudgetThrowsBeforeAllocating) {
  TempDir dir;
  testing::write_ppm(dir.file("two.ppm"), 2, 1, kRedBlue);
  Pixmap p;
  EXPECT_TRUE(p.from_ppm(dir.file("two.ppm"), 2));
  EXPECT_THROW(p.from_ppm(dir.file("two.ppm"), 1), std::invalid_argument);
  EXPECT_EQ(p.data(), nullptr);
  // 2^32 pixels whose 12 GiB raster is present (as a hole in a sparse file):
  // refused by the budget, never allocated.
  const std::string huge = dir.file("huge.ppm");
  testing::write_file(huge, "P6\n65536 65536\n255\n");
  std::filesystem::resize_file(huge, std::filesystem::file_size(huge) + (uint64_t{3} << 32));
  try {
    p.from_ppm(huge);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), Pixmap::too_many_pixels().what());
  }
}

}  // namespace
}  // namespace jorv
