// SPDX-License-Identifier: Apache-2.0
// Image loading seen from the whole program: failures reach the user with
// their messages, and the X files' order on the command line changes no key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "support/helpers.h"

namespace jorv {
namespace {

using testing::image_fixture;
using testing::run_tessaret;
using testing::TempDir;

TEST(ImageRun, LoadFailuresEndTheRunWithTheirMessage) {
  TempDir dir;
  testing::write_file(dir.file("png.jpg"), testing::read_file(image_fixture("rgb8.png")));
  testing::write_file(
      dir.file("bad_exif.jpg"),
      testing::insert_after_start(testing::read_file(image_fixture("baseline_444.jpg")),
                                  testing::app1("")));
  // 2^32 pixels whose raster is present, as a hole in a sparse file.
  const std::string huge = dir.file("huge.ppm");
  testing::write_file(huge, "P6\n65536 65536\n255\n");
  std::filesystem::resize_file(huge, std::filesystem::file_size(huge) + (uint64_t{3} << 32));
  const std::string photo = image_fixture("baseline_444.jpg");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-p", "123456", dir.file("png.jpg")}, "No file loaded."},
      {{"-p", "123456", dir.file("bad_exif.jpg")}, "No file loaded."},
      {{"-p", "123456", photo, dir.file("png.jpg")}, "Failure loading X file(s)."},
      {{"-p", "123456", huge},
       "Images too large: all images together must hold fewer than 4294967296 pixels."},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    testing::expect_failure(r, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

TEST(ImageRun, XFilesInEitherOrderGiveTheSameKey) {
  const std::string photo = image_fixture("baseline_444.jpg");
  const std::string png = image_fixture("rgb8.png"), ppm = image_fixture("source.ppm");
  const auto forward = run_tessaret({"-p", "123456", photo, png, ppm, "-o", "0"});
  const auto backward = run_tessaret({"-p", "123456", photo, ppm, png, "-o", "0"});
  ASSERT_EQ(forward.status, 0) << forward.err;
  ASSERT_EQ(backward.status, 0) << backward.err;
  EXPECT_EQ(forward.out.size(), 65u);  // 64 hexadecimal digits and a line end
  EXPECT_EQ(backward.out, forward.out);
}

}  // namespace
}  // namespace jorv
