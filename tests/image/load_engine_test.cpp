// SPDX-License-Identifier: Apache-2.0
// The loading engine called as a library, without a command line: images
// read side by side and counted in order, the first failure and what comes
// after it, and the budget of pixels over all images.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_loading.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::TempDir;
using testing::write_file;

// A binary PPM of `width` x `height` pixels, each of its own colour.
std::string ppm(int width, int height) {
  std::string file = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int i = 0; i < width * height * 3; ++i) file.push_back(static_cast<char>(i * 13 + 5));
  return file;
}

TEST(LoadEngine, CountsImagesInOrderUpToTheFirstFailure) {
  TempDir dir;
  write_file(dir.file("a.ppm"), ppm(4, 3));
  write_file(dir.file("b.ppm"), ppm(5, 2));
  write_file(dir.file("bad.ppm"), "P6\nnot an image");
  write_file(dir.file("empty.ppm"), ppm(0, 0));
  struct Case {
    std::vector<std::string> names;
    bool first_needs_pixels;
    std::optional<size_t> failed;
    uint64_t pixels;  // counted in, up to and with the first failure's
  };
  const std::vector<Case> cases = {
      {{"a.ppm"}, true, std::nullopt, 12},
      {{"a.ppm", "b.ppm"}, true, std::nullopt, 22},
      {{"a.ppm", "bad.ppm", "b.ppm"}, true, 1, 12},
      {{"bad.ppm", "a.ppm"}, true, 0, 0},
      {{"a.ppm", "b.ppm", "x.txt"}, true, 2, 22},
      {{"empty.ppm", "a.ppm"}, false, std::nullopt, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + " .. " + c.names.back());
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<Pixmap>> images;
    std::vector<ImageToLoad> loads;
    for (const std::string& name : c.names) {
      paths.push_back(dir.file(name));
      images.push_back(std::make_unique<Pixmap>());
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      loads.push_back({paths[i], images[i].get(), i == 0 && c.first_needs_pixels});
    }
    LoadTally tally;
    EXPECT_EQ(load_in_order(loads, tally, true), c.failed);
    EXPECT_EQ(tally.total_pixels, c.pixels);
  }
}

TEST(LoadEngine, PrimaryImageWithoutPixelsFails) {
  TempDir dir;
  write_file(dir.file("empty.ppm"), ppm(0, 0));
  const std::string path = dir.file("empty.ppm");
  Pixmap image;
  LoadTally tally;
  const std::vector<ImageToLoad> loads = {{path, &image, true}};
  EXPECT_EQ(load_in_order(loads, tally, true), std::optional<size_t>(0));
}

// The budget counts what was loaded before: an image past it is refused
// and its pixels freed.
TEST(LoadEngine, ImagePastThePixelBudgetIsRefused) {
  TempDir dir;
  write_file(dir.file("a.ppm"), ppm(4, 3));
  Pixmap image;
  LoadTally tally;
  tally.total_pixels = kMaxTotalPixels - 11;
  EXPECT_THROW(load_image(dir.file("a.ppm"), image, tally, false), std::invalid_argument);
  EXPECT_EQ(tally.total_pixels, kMaxTotalPixels - 11);
  tally.total_pixels = kMaxTotalPixels - 12;
  EXPECT_TRUE(load_image(dir.file("a.ppm"), image, tally, true));
  EXPECT_EQ(tally.total_pixels, kMaxTotalPixels);
}

TEST(LoadEngine, XImagesSettleInDigestOrderOrStopAtTheFailure) {
  TempDir dir;
  std::vector<std::unique_ptr<Pixmap>> x_images;
  for (int i = 1; i <= 3; ++i) {
    write_file(dir.file("x.ppm"), ppm(i, 2));
    x_images.push_back(std::make_unique<Pixmap>());
    LoadTally tally;
    ASSERT_TRUE(load_image(dir.file("x.ppm"), *x_images.back(), tally, true));
  }
  settle_x_images(x_images, 0, std::nullopt, true);
  for (size_t i = 1; i < x_images.size(); ++i) {
    EXPECT_LT(x_images[i - 1]->digest, x_images[i]->digest);
  }
  settle_x_images(x_images, 0, 1, true);
  ASSERT_EQ(x_images.size(), 2u);
  EXPECT_FALSE(x_images.back()->data());
}

}  // namespace
}  // namespace jorv
