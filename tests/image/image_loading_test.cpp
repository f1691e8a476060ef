// SPDX-License-Identifier: Apache-2.0
// Reader choice by suffix, loading with counters and digests, the X files in
// digest order, and the pixel budget over all images.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::image_fixture;
using testing::raster_of;
using testing::TempDir;

// Images are loaded through Pixmap and through the run object, and what loading leaves behind is
// checked: pixels, digest, pixel total and times. CommandLine turns paths into a run object, on
// which the tests call load() or load_x() directly. The total grows with each successful load and
// is what the pixel budget is held against, so several tests depend on the order of their loads. X
// images are sorted by digest and then by width, unless the caller asks for no hashing.
const std::string kRedBlue("\xff\0\0\0\0\xff", 6);

// A run object whose primary image path is `primary`, with `x_files` after it.
struct CommandLine {
  // The pointers are taken only once `words` is complete, since growing the vector could move its
  // strings and leave them dangling. No program name is put in front: argv[0] is "-p".
  explicit CommandLine(const std::string& primary, const std::vector<std::string>& x_files = {}) {
    words = {"-p", "123456", primary};
    words.insert(words.end(), x_files.begin(), x_files.end());
    for (const auto& w : words) argv.push_back(w.c_str());
  }
  Tessaret make() const { return Tessaret(static_cast<int>(argv.size()), argv.data()); }
  std::vector<std::string> words;
  std::vector<const char*> argv;
};

std::string digest_hex(const Pixmap& p) {
  return to_hex_string(p.digest.data(), p.digest.data() + 32);
}

TEST(ImageLoading, ReaderChosenBySuffixAlone) {
  const std::string jpeg = testing::read_file(image_fixture("grey.jpg"));
  const std::string png = testing::read_file(image_fixture("grey8.png"));
  const std::string ppm = "P6\n2 1\n255\n" + kRedBlue;
  // `content` refers to the strings above instead of copying them, so they must outlive the table.
  struct Case {
    const char* name;
    const std::string& content;
    bool loads;
  };
  // Content never decides: PNG bytes under "png.jpg" go to the JPEG reader and fail. Case is
  // ignored, a bare ".ppm" is enough, and anything after the suffix, even a space, spoils it.
  const std::vector<Case> cases = {
      {"holiday.JPG", jpeg, true}, {"scan.Jpeg", jpeg, true},  {"a.b.PNG", png, true},
      {".ppm", ppm, true},         {"x.pPm", ppm, true},       {"png.jpg", png, false},
      {"jpeg.png", jpeg, false},   {"image.gif", ppm, false},  {"image.jpg.bak", jpeg, false},
      {"image", ppm, false},       {"image_jpg", jpeg, false}, {"x.ppm ", ppm, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    testing::write_file(dir.file(c.name), c.content);
    Pixmap p;
    EXPECT_EQ(p.from_file(dir.file(c.name)), c.loads) << c.name;
  }
}

TEST(ImageLoading, OtherSuffixesTouchNeitherFileNorPixmap) {
  TempDir dir;
  testing::write_ppm(dir.file("a.ppm"), 2, 1, kRedBlue);
  Pixmap p;
  ASSERT_TRUE(p.from_file(dir.file("a.ppm")));
  EXPECT_FALSE(p.from_file(""));
  EXPECT_FALSE(p.from_file(dir.file("missing.gif")));  // no "Unable to open"
  EXPECT_EQ(raster_of(p), kRedBlue);
  // The contrast to missing.gif: with a known suffix the file is opened, and a missing one throws
  // instead of giving false.
  EXPECT_THROW(p.from_file(dir.file("missing.jpg")), std::invalid_argument);
}

TEST(ImageLoading, LoadCountsPixelsAndTimesAndStoresTheDigest) {
  TempDir dir;
  testing::write_ppm(dir.file("a.ppm"), 2, 1, kRedBlue);
  testing::write_file(
      dir.file("upright.jpg"),
      testing::insert_after_start(testing::read_file(image_fixture("baseline_444.jpg")),
                                  testing::exif_orientation_segment(6)));
  Tessaret t = CommandLine(dir.file("a.ppm")).make();
  // The last argument false asks for the digest; the third load below passes true and gets none.
  ASSERT_TRUE(t.load(dir.file("a.ppm"), t.image, false));
  EXPECT_EQ(t.total_pixels, 2u);
  EXPECT_GT(t.decode_time.count(), 0);
  EXPECT_GT(t.hash_time.count(), 0);
  EXPECT_EQ(digest_hex(t.image), testing::sha256_hex(t.image.data(), 6));

  Pixmap photo;
  ASSERT_TRUE(t.load(dir.file("upright.jpg"), photo, false));
  // The total runs on over the loads: 2, then 2 + 6767 = 6769, and 6771 after the unhashed one.
  EXPECT_EQ(t.total_pixels, 2u + 101 * 67);
  // Orientation 6 turns the 101 x 67 picture on its side, so the width becomes 67. The digest must
  // cover the turned pixels, not those in the file's order.
  EXPECT_EQ(photo.width(), 67u);  // digest of the pixels as turned upright
  EXPECT_EQ(digest_hex(photo), testing::sha256_hex(photo.data(), 101 * 67 * 3));

  Pixmap unhashed;
  ASSERT_TRUE(t.load(dir.file("a.ppm"), unhashed, true));
  EXPECT_EQ(unhashed.digest, (std::array<uint8_t, 32>{}));
  EXPECT_EQ(t.total_pixels, 4u + 101 * 67);
}

TEST(ImageLoading, FailedLoadChangesNoCounter) {
  TempDir dir;
  testing::write_ppm(dir.file("a.ppm"), 2, 1, kRedBlue);
  // A header for two pixels with none following: the reader is chosen but fails, whereas a.gif
  // gets no reader at all.
  testing::write_file(dir.file("bad.ppm"), "P6\n2 1\n255\n");
  Tessaret t = CommandLine(dir.file("a.ppm")).make();
  EXPECT_FALSE(t.load(dir.file("bad.ppm"), t.image, false));
  EXPECT_FALSE(t.load(dir.file("a.gif"), t.image, false));
  EXPECT_EQ(t.total_pixels, 0u);
  EXPECT_EQ(t.decode_time.count(), 0);
  EXPECT_EQ(t.hash_time.count(), 0);
}

TEST(ImageLoading, EmptyImageHasTheDigestOfNoBytes) {
  TempDir dir;
  testing::write_file(dir.file("empty.ppm"), "P6\n0 5\n255\n");
  Tessaret t = CommandLine(dir.file("empty.ppm")).make();
  // A width of 0 is not an error: loading succeeds and the digest is still taken.
  ASSERT_TRUE(t.load(dir.file("empty.ppm"), t.image, false));
  EXPECT_EQ(t.image.size(), 0u);
  EXPECT_EQ(digest_hex(t.image),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Writes three X files of distinct pixels; returns their paths.
std::vector<std::string> three_x_files(const TempDir& dir) {
  std::vector<std::string> paths;
  for (const char* name : {"x1.ppm", "x2.ppm", "x3.ppm"}) {
    paths.push_back(dir.file(name));
    // The digit in the name is used as the pixel's three bytes, "111" for x1.ppm, so a raster
    // tells which file it came from.
    testing::write_ppm(paths.back(), 1, 1, std::string(3, name[1]));
  }
  return paths;
}

std::vector<std::string> x_digests(const Tessaret& t) {
  std::vector<std::string> digests;
  for (const auto& x : t.x_images) digests.push_back(digest_hex(*x));
  return digests;
}

TEST(ImageLoading, XFilesFallIntoDigestOrderWhateverTheirCommandLineOrder) {
  TempDir dir;
  const auto x = three_x_files(dir);
  Tessaret forward = CommandLine(x[0], {x[0], x[1], x[2]}).make();
  Tessaret backward = CommandLine(x[0], {x[2], x[0], x[1]}).make();
  ASSERT_TRUE(forward.load_x(false));
  ASSERT_TRUE(backward.load_x(false));
  const auto digests = x_digests(forward);
  EXPECT_EQ(x_digests(backward), digests);
  // Hex strings of equal length sort as their bytes do, so this checks the order of the digests
  // themselves.
  EXPECT_TRUE(std::is_sorted(digests.begin(), digests.end()));
  // One pixel from each X file; load_x() does not load the primary image, though it is the same
  // file as one of them.
  EXPECT_EQ(forward.total_pixels, 3u);

  Tessaret unsorted = CommandLine(x[0], {x[2], x[0], x[1]}).make();
  // Passing true skips hashing, so there is nothing to sort by, and x3.ppm, given first, stays
  // first.
  ASSERT_TRUE(unsorted.load_x(true));
  EXPECT_EQ(raster_of(*unsorted.x_images[0]), "333");  // command-line order kept
}

TEST(ImageLoading, XFilesOfEqualBytesButOtherShapesOrderByWidth) {
  TempDir dir;
  // The same 18 bytes serve as 3 x 2 and 2 x 3 pixels. Their digests are equal, so only the width
  // can settle the order, and it must do so for both command-line orders.
  const std::string bytes = "abcdefghijklmnopqr";  // 6 pixels
  testing::write_ppm(dir.file("wide.ppm"), 3, 2, bytes);
  testing::write_ppm(dir.file("tall.ppm"), 2, 3, bytes);
  for (const auto& order : {std::vector{dir.file("wide.ppm"), dir.file("tall.ppm")},
                            std::vector{dir.file("tall.ppm"), dir.file("wide.ppm")}}) {
    Tessaret t = CommandLine(order[0], order).make();
    ASSERT_TRUE(t.load_x(false));
    EXPECT_EQ(t.x_images[0]->width(), 2u);
    EXPECT_EQ(t.x_images[1]->width(), 3u);
  }
}

TEST(ImageLoading, LoadingStopsAtTheFirstXFileThatFails) {
  TempDir dir;
  const auto x = three_x_files(dir);
  testing::write_file(dir.file("bad.ppm"), "P3\n1 1\n255\n");
  // The third file would throw "Unable to open" if it were read.
  Tessaret t = CommandLine(x[0], {x[0], dir.file("bad.ppm"), x[1]}).make();
  // The suffix must be one that is read: a missing .jpg throws, so getting false from load_x()
  // proves that the third path was not reached.
  t.x_paths[2] = dir.file("missing.jpg");
  EXPECT_FALSE(t.load_x(false));
  // The failed file keeps its place as an image without pixels, after the one that loaded.
  ASSERT_EQ(t.x_images.size(), 2u);
  EXPECT_NE(t.x_images[0]->data(), nullptr);
  EXPECT_EQ(t.x_images[1]->data(), nullptr);
}

TEST(ImageLoading, ImagesTogetherStayBelowTwoToThe32Pixels) {
  TempDir dir;
  testing::write_ppm(dir.file("a.ppm"), 2, 1, kRedBlue);
  struct Case {
    std::string path;
    uint64_t pixels;
  };
  const std::vector<Case> cases = {
      {dir.file("a.ppm"), 2},
      {image_fixture("rgb8.png"), 37 * 23},
      {image_fixture("baseline_420.jpg"), 101 * 67},
  };
  for (const auto& c : cases) {
    Tessaret t = CommandLine(dir.file("a.ppm")).make();
    // One pixel too many: for a.ppm the total would come to kMaxTotalPixels - 2 + 1 + 2, one above
    // the limit. The three files take this check through each of the three readers.
    t.total_pixels = kMaxTotalPixels - c.pixels + 1;
    try {
      t.load(c.path, t.image, false);
      // Reached only if load() returns without throwing.
      ADD_FAILURE() << c.path << ": no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "Images too large: all images together must hold fewer than "
                   "4294967296 pixels.");
    }
    EXPECT_EQ(t.image.data(), nullptr) << c.path;
    // A refused load leaves the image empty and the total as it was, so the same object can be
    // used again below.
    EXPECT_EQ(t.total_pixels, kMaxTotalPixels - c.pixels + 1) << c.path;

    // Now the image fits exactly: reaching kMaxTotalPixels is allowed, going past it is not.
    t.total_pixels = kMaxTotalPixels - c.pixels;
    EXPECT_TRUE(t.load(c.path, t.image, false)) << c.path;
    EXPECT_EQ(t.total_pixels, kMaxTotalPixels) << c.path;
  }
}

}  // namespace
}  // namespace jorv
