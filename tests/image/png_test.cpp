// SPDX-License-Identifier: Apache-2.0
// The PNG reader: every colour type and depth to 8-bit RGB, and failures,
// including a small file that declares a huge image.
#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixmap.h"
#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::image_fixture;
using testing::raster_of;
using testing::TempDir;

void put_u32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// `png` with the image header declaring width x height, its CRC made valid.
std::string with_header_size(std::string png, uint32_t width, uint32_t height) {
  constexpr size_t kIhdrType = 12, kIhdrData = 16, kIhdrCrc = 29;
  put_u32(png, kIhdrData, width);
  put_u32(png, kIhdrData + 4, height);
  const auto* type = reinterpret_cast<const Bytef*>(png.data() + kIhdrType);
  put_u32(png, kIhdrCrc, static_cast<uint32_t>(crc32(0, type, kIhdrCrc - kIhdrType)));
  return png;
}

TEST(PngReader, DecodesEveryKindToEightBitRgb) {
  // Grey repeats its byte three times, alpha and transparency are dropped,
  // 16-bit samples keep their high byte, 4-bit grey is scaled by 17.
  for (const char* name : {"grey8", "grey4", "grey16", "grey_alpha8", "rgb8", "rgba8", "rgb16",
                           "palette8", "rgb8_interlaced"}) {
    Pixmap p;
    ASSERT_TRUE(p.from_png(image_fixture(std::string(name) + ".png"))) << name;
    const std::string expected =
        testing::read_file(image_fixture(std::string(name) + ".expected.ppm"));
    EXPECT_EQ(raster_of(p), testing::ppm_raster(expected)) << name;
    EXPECT_EQ(p.width(), 37u) << name;
    EXPECT_EQ(p.cols(), 37u) << name;
    EXPECT_EQ(p.height(), 23u) << name;
    EXPECT_EQ(p.rows(), 23u) << name;
    EXPECT_EQ(p.size(), 37u * 23u) << name;
    EXPECT_GT(p.decode_time.count(), 0) << name;
  }
}

TEST(PngReader, FailsOnDamagedFilesAndLeavesNoPixels) {
  const std::string png = testing::read_file(image_fixture("rgb8.png"));
  std::string bad_crc = png;
  bad_crc[png.find("IDAT") + 10] ^= 1;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut in half", png.substr(0, png.size() / 2)},
      {"image data damaged", bad_crc},
      {"signature only", png.substr(0, 8)},
      {"empty", ""},
      {"a JPEG file", testing::read_file(image_fixture("baseline_444.jpg"))},
      {"small file declaring 100000 x 100000", with_header_size(png, 100000, 100000)},
      {"width 0", with_header_size(png, 0, 23)},
  };
  TempDir dir;
  for (const auto& [name, bytes] : cases) {
    testing::write_file(dir.file("x.png"), bytes);
    Pixmap p;
    ASSERT_TRUE(p.from_png(image_fixture("grey8.png")));
    EXPECT_FALSE(p.from_png(dir.file("x.png"))) << name;
    EXPECT_EQ(p.data(), nullptr) << name;
  }
}

TEST(PngReader, MissingFileThrows) {
  TempDir dir;
  Pixmap p;
  try {
    p.from_png(dir.file("missing.png"));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(),
              "Unable to open " + dir.file("missing.png") + ": No such file or directory");
  }
}

TEST(PngReader, ImageBeyondThePixelBudgetThrows) {
  Pixmap p;
  EXPECT_TRUE(p.from_png(image_fixture("rgb8.png"), 37 * 23));
  EXPECT_THROW(p.from_png(image_fixture("rgb8.png"), 37 * 23 - 1), std::invalid_argument);
  EXPECT_EQ(p.data(), nullptr);
}

}  // namespace
}  // namespace jorv
