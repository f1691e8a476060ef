// SPDX-License-Identifier: Apache-2.0
// The JPEG reader: photographs come upright by their EXIF orientation.
#include <gtest/gtest.h>

#include <functional>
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

// Stored position (y, x) read at upright position (r, c) of a w x h image.
using Mapping =
    std::function<std::pair<uint64_t, uint64_t>(uint64_t r, uint64_t c, uint64_t w, uint64_t h)>;

// `stored` (w x h) as it must look after the upright turn.
std::string turned(const std::string& stored, uint64_t w, uint64_t h, uint64_t out_w,
                   uint64_t out_h, const Mapping& map) {
  std::string out;
  for (uint64_t r = 0; r < out_h; ++r) {
    for (uint64_t c = 0; c < out_w; ++c) {
      const auto [y, x] = map(r, c, w, h);
      out += stored.substr((y * w + x) * 3, 3);
    }
  }
  return out;
}

TEST(JpegReader, TurnsPhotographsUpright) {
  const Mapping as_stored = [](uint64_t r, uint64_t c, uint64_t, uint64_t) {
    return std::pair{r, c};
  };
  const Mapping half_turn = [](uint64_t r, uint64_t c, uint64_t w, uint64_t h) {
    return std::pair{h - 1 - r, w - 1 - c};
  };
  // Orientation 6: the top-left pixel is the stored bottom-left one.
  const Mapping clockwise = [](uint64_t r, uint64_t c, uint64_t, uint64_t h) {
    return std::pair{h - 1 - c, r};
  };
  const Mapping counter_clockwise = [](uint64_t r, uint64_t c, uint64_t w, uint64_t) {
    return std::pair{c, w - 1 - r};
  };
  struct Case {
    uint16_t orientation;
    bool quarter_turn;
    Mapping map;
  };
  const std::vector<Case> cases = {
      {1, false, as_stored}, {2, false, as_stored},        {3, false, half_turn},
      {6, true, clockwise},  {8, true, counter_clockwise}, {9, false, as_stored},
      {0, false, as_stored},
  };
  const std::string jpeg = testing::read_file(image_fixture("baseline_444.jpg"));
  TempDir dir;
  Pixmap stored;
  ASSERT_TRUE(stored.from_jpg(image_fixture("baseline_444.jpg")));
  const uint64_t w = stored.width(), h = stored.height();
  for (const bool big_endian : {true, false}) {
    for (const auto& c : cases) {
      const std::string name = std::to_string(c.orientation) + (big_endian ? " MM" : " II");
      testing::write_file(dir.file("p.jpg"),
                          testing::insert_after_start(
                              jpeg, testing::exif_orientation_segment(c.orientation, big_endian)));
      Pixmap p;
      ASSERT_TRUE(p.from_jpg(dir.file("p.jpg"))) << name;
      const uint64_t out_w = c.quarter_turn ? h : w, out_h = c.quarter_turn ? w : h;
      EXPECT_EQ(p.width(), out_w) << name;
      EXPECT_EQ(p.cols(), out_w) << name;
      EXPECT_EQ(p.height(), out_h) << name;
      EXPECT_EQ(p.rows(), out_h) << name;
      EXPECT_EQ(p.size(), w * h) << name;
      EXPECT_EQ(p.rotation(), Pixmap::none) << name;
      EXPECT_EQ(raster_of(p), turned(raster_of(stored), w, h, out_w, out_h, c.map)) << name;
    }
  }
}

// The reader reads the file in pieces; the adapter's golden tests decode it
// whole from memory. Both must give the same bytes, a file cut short included.
TEST(JpegReader, ReadsTheBytesTheAdapterDecodesFromMemory) {
  TempDir dir;
  const std::string cut = testing::read_file(image_fixture("baseline_420.jpg"));
  testing::write_file(dir.file("cut.jpg"), cut.substr(0, cut.size() * 2 / 3));
  std::vector<std::string> paths = {dir.file("cut.jpg")};
  for (const char* name : {"baseline_420.jpg", "baseline_422.jpg", "baseline_440.jpg",
                           "baseline_444.jpg", "extended_420.jpg", "grey.jpg",
                           "progressive_420.jpg", "progressive_unrefined.jpg", "restart_420.jpg"}) {
    paths.push_back(image_fixture(name));
  }
  for (const std::string& path : paths) {
    const testing::Decoded whole = testing::decode_jpeg(testing::read_file(path));
    ASSERT_NE(whole.pixels, nullptr) << path;
    Pixmap p;
    ASSERT_TRUE(p.from_jpg(path)) << path;
    EXPECT_EQ(p.width(), static_cast<uint64_t>(whole.width)) << path;
    EXPECT_EQ(p.height(), static_cast<uint64_t>(whole.height)) << path;
    EXPECT_EQ(raster_of(p),
              std::string(reinterpret_cast<const char*>(whole.pixels.get()), p.size() * 3))
        << path;
  }
}

TEST(JpegReader, FailuresLeaveNoPixels) {
  const std::string jpeg = testing::read_file(image_fixture("baseline_444.jpg"));
  TempDir dir;
  testing::write_file(dir.file("bad_exif.jpg"),
                      testing::insert_after_start(jpeg, testing::app1("Exif")));
  testing::write_file(dir.file("png.jpg"), testing::read_file(image_fixture("rgb8.png")));
  for (const char* name : {"bad_exif.jpg", "png.jpg"}) {
    Pixmap p;
    ASSERT_TRUE(p.from_jpg(image_fixture("grey.jpg")));
    EXPECT_FALSE(p.from_jpg(dir.file(name))) << name;
    EXPECT_EQ(p.data(), nullptr) << name;
  }
}

TEST(JpegReader, MissingFileThrows) {
  TempDir dir;
  Pixmap p;
  try {
    p.from_jpg(dir.file("missing.jpg"));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(),
              "Unable to open " + dir.file("missing.jpg") + ": No such file or directory");
  }
}

TEST(JpegReader, ImageBeyondThePixelBudgetThrows) {
  Pixmap p;
  EXPECT_TRUE(p.from_jpg(image_fixture("grey.jpg"), 101 * 67));
  EXPECT_GT(p.decode_time.count(), 0);
  EXPECT_THROW(p.from_jpg(image_fixture("grey.jpg"), 101 * 67 - 1), std::invalid_argument);
  EXPECT_EQ(p.data(), nullptr);
}

// Progressive JPEGs large enough that libjpeg keeps each component's
// coefficients in several 2 MiB pieces, which the reader gives back as the
// last pass moves down the image: their pixels must be those djpeg decodes,
// with chroma at full size and subsampled (two rows of luma blocks to an
// iMCU row).
TEST(JpegReader, LargeProgressiveImagesDecodeAsDjpegDoes) {
  TempDir dir;
  ASSERT_TRUE(testing::make_sample_image(dir.file("base.jpg"), 1024, 3072));
  const std::string in = testing::shell_quote(dir.path().string());
  ASSERT_EQ(testing::run_shell("cd " + in + " && djpeg -ppm base.jpg > base.ppm"), 0);
  for (const std::string sampling : {"1x1", "2x2"}) {
    ASSERT_EQ(
        testing::run_shell("cd " + in + " && cjpeg -quality 90 -sample " + sampling +
                           " -progressive base.ppm > p.jpg && djpeg -ppm p.jpg > expected.ppm"),
        0);
    Pixmap image;
    ASSERT_TRUE(image.from_jpg(dir.file("p.jpg"))) << sampling;
    EXPECT_EQ(raster_of(image), testing::ppm_raster(testing::read_file(dir.file("expected.ppm"))))
        << sampling;
  }
}

}  // namespace
}  // namespace jorv
