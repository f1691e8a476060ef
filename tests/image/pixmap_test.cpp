// SPDX-License-Identifier: Apache-2.0
// Views of a stored image and the PIN-digit orientation table.
#include "image/pixmap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/tessaret.h"
#include "support/process.h"

namespace jorv {
namespace {

// The pixels of a 3 x 2 image a..f (top row a b c, bottom row d e f) that
// carry their letter in red and distinct green and blue bytes.
Raster abcdef_raster() {
  // Six pixels of three bytes each, 6 * 3 = 18. Pixel i starts at byte i * 3, which is the layout
  // the expected offsets in the geometry test count in.
  Raster raster = std::make_unique<uint8_t[]>(18);
  const std::string letters = "abcdef";
  for (size_t i = 0; i < 6; ++i) {
    raster[i * 3] = static_cast<uint8_t>(letters[i]);
    raster[i * 3 + 1] = static_cast<uint8_t>(i);
    raster[i * 3 + 2] = static_cast<uint8_t>(0xF0 + i);
  }
  return raster;
}

// adopt() takes the raster over, so every call builds a fresh one. The sides go in width first,
// while get_pixel() takes the row first.
void fill_abcdef(Pixmap& p) { p.adopt(abcdef_raster(), 3, 2); }

// The view read row by row, one letter per pixel, rows separated by '/'.
std::string view_of(const Pixmap& p) {
  std::string text;
  // The bounds are the sides of the view, not of the stored image, so under a quarter turn the
  // text has three rows of two letters. The mask keeps the low byte, red, where the letter is.
  for (uint64_t r = 0; r < p.rows(); ++r) {
    if (r) text += '/';
    for (uint64_t c = 0; c < p.cols(); ++c) text += static_cast<char>(p.get_pixel(r, c) & 0xFF);
  }
  return text;
}

TEST(Pixmap, EveryRotationReadsItsView) {
  // Turned clockwise, the left column read from the bottom up becomes the top row, so cw90 starts
  // with "da". A turn one way and the remaining three quarters the other way share a view.
  const std::vector<std::pair<Pixmap::Rotation, std::string>> cases = {
      {Pixmap::none, "abc/def"},   {Pixmap::cw90, "da/eb/fc"},  {Pixmap::ccw270, "da/eb/fc"},
      {Pixmap::ccw90, "cf/be/ad"}, {Pixmap::cw270, "cf/be/ad"}, {Pixmap::cw180, "fed/cba"},
      {Pixmap::ccw180, "fed/cba"}, {Pixmap::flip_h, "cba/fed"}, {Pixmap::flip_v, "def/abc"},
  };
  Pixmap p;
  fill_abcdef(p);
  for (const auto& [rotation, view] : cases) {
    // The same Pixmap is used throughout, so each rotation must replace the one before it. If they
    // added up, ccw270 after cw90 would read "fed/cba".
    p.set_rotation(rotation);
    EXPECT_EQ(view_of(p), view) << rotation;
  }
}

// Offsets in bytes over the 3 x 2 image: a row is 9 bytes, a pixel 3.
TEST(Pixmap, ViewGeometryOfEveryRotation) {
  struct Case {
    Pixmap::Rotation rotation;
    int64_t origin, row_step, col_step;
  };
  // View pixel (r, c) lies at origin + r * row_step + c * col_step. For cw90 the origin 9 is d, a
  // step down the view moves 3 bytes to e, and a step right moves 9 bytes back to a; (2, 1) gives
  // 9 + 6 - 9 = 6, which is c.
  const Case cases[] = {
      {Pixmap::none, 0, 9, 3},      {Pixmap::cw90, 9, 3, -9},   {Pixmap::ccw270, 9, 3, -9},
      {Pixmap::ccw90, 6, -3, 9},    {Pixmap::cw270, 6, -3, 9},  {Pixmap::cw180, 15, -9, -3},
      {Pixmap::ccw180, 15, -9, -3}, {Pixmap::flip_h, 6, 9, -3}, {Pixmap::flip_v, 9, -9, 3},
  };
  for (const auto& c : cases) {
    const ViewGeometry g = Pixmap::view_geometry(c.rotation, 3, 2);
    EXPECT_EQ(g.origin, c.origin) << c.rotation;
    EXPECT_EQ(g.row_step, c.row_step) << c.rotation;
    EXPECT_EQ(g.col_step, c.col_step) << c.rotation;
  }
  EXPECT_THROW(Pixmap::view_geometry(static_cast<Pixmap::Rotation>(9), 3, 2), std::range_error);
  EXPECT_THROW(Pixmap::undoing(static_cast<Pixmap::Rotation>(9)), std::range_error);
}

// The view of a view laid out as a new image, seen under undoing(), is the
// image as stored.
TEST(Pixmap, UndoingAViewGivesTheStoredImageBack) {
  Pixmap p;
  fill_abcdef(p);
  // Counting through the rotations as integers relies on the enumerators having no gaps, since
  // set_rotation() throws for a value that is no rotation.
  for (uint32_t r = Pixmap::none; r <= Pixmap::flip_v; ++r) {
    p.set_rotation(static_cast<Pixmap::Rotation>(r));
    Raster laid_out = std::make_unique<uint8_t[]>(18);
    // Pixel i of the new image is view row i / cols, column i % cols. Only red is copied, because
    // view_of() looks at nothing else.
    for (uint64_t i = 0; i < 6; ++i)
      laid_out[i * 3] = p.get_pixel(i / p.cols(), i % p.cols()) & 0xFF;
    Pixmap turned;
    // The new image has the sides of the view: for cw90 it is 2 wide and 3 high, "da/eb/fc", and a
    // turn back to the left reads "abc/def" again.
    turned.adopt(std::move(laid_out), p.cols(), p.rows());
    turned.set_rotation(Pixmap::undoing(p.rotation()));
    EXPECT_EQ(view_of(turned), "abc/def") << r;
  }
}

TEST(Pixmap, PixelPacksRedGreenBlue) {
  Raster raster = abcdef_raster();
  raster[0] = 0x12;
  raster[1] = 0x34;
  raster[2] = 0x56;
  Pixmap p;
  p.adopt(std::move(raster), 3, 2);
  EXPECT_EQ(p.get_pixel(0, 0), 0x563412u);
  // Row 1, column 2 is pixel 5, with green 0x05 and blue 0xF5. The shift binds before the or, so
  // the expected value is 0xF50566.
  EXPECT_EQ(p.get_pixel(1, 2), 0xF505u << 8 | 'f');
}

TEST(Pixmap, QuarterTurnsSwapRowsAndCols) {
  Pixmap p;
  fill_abcdef(p);
  p.set_rotation(Pixmap::cw90);
  EXPECT_EQ(p.rows(), 3u);
  EXPECT_EQ(p.cols(), 2u);
  p.set_rotation(Pixmap::none);
  EXPECT_EQ(p.rows(), 2u);
  EXPECT_EQ(p.cols(), 3u);
  EXPECT_EQ(p.width(), 3u);
  EXPECT_EQ(p.height(), 2u);
}

TEST(Pixmap, PositionsOutsideTheViewAreRefused) {
  Pixmap p;
  fill_abcdef(p);
  EXPECT_THROW(p.get_pixel(2, 0), std::invalid_argument);
  // Each coordinate needs its own check: by offset alone, column 3 of row 0 is byte 9, which is
  // inside the raster but belongs to d.
  EXPECT_THROW(p.get_pixel(0, 3), std::invalid_argument);
  EXPECT_NO_THROW(p.get_pixel(1, 2));
  // A Pixmap without pixels accepts a rotation, yet has no valid position, not even (0, 0).
  Pixmap empty;
  empty.set_rotation(Pixmap::cw90);
  try {
    empty.get_pixel(0, 0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Bogus row,col");
  }
}

// Whatever it is given, a Pixmap holds w * h pixels under the sides of its
// view, and pixels exactly when that number is not 0.
TEST(Pixmap, AdoptAndClearKeepSidesAndPixelsTogether) {
  struct Case {
    bool raster;
    uint64_t w, h, size;
  };
  // Without a raster both sides drop to 0. With one, a side of 0 leaves the other side as given,
  // so 0 x 2 keeps height 2 but holds no pixels.
  const Case cases[] = {{true, 3, 2, 6}, {false, 3, 2, 0}, {true, 0, 2, 0}, {true, 3, 0, 0}};
  for (const auto& c : cases) {
    Pixmap p;
    fill_abcdef(p);
    // Rotation and damage are set first so that adopt() has old state to reset. A cw90 left over
    // would make cols() 2 for the 3 x 2 raster instead of its width, 3.
    p.set_rotation(Pixmap::cw90);
    p.damaged = true;
    p.adopt(c.raster ? abcdef_raster() : Raster(), c.w, c.h);
    EXPECT_EQ(p.size(), c.size) << c.w << "x" << c.h;
    EXPECT_EQ(p.data() != nullptr, c.size > 0);
    EXPECT_EQ(p.width(), c.raster ? c.w : 0);
    EXPECT_EQ(p.height(), c.raster ? c.h : 0);
    EXPECT_EQ(p.cols(), p.width());
    EXPECT_EQ(p.rows(), p.height());
    EXPECT_EQ(p.rotation(), Pixmap::none);
    EXPECT_FALSE(p.damaged);
    p.clear();
    EXPECT_EQ(p.data(), nullptr);
    EXPECT_EQ(p.width() + p.height() + p.cols() + p.rows() + p.size(), 0u);
    EXPECT_EQ(p.rotation(), Pixmap::none);
  }
}

TEST(Pixmap, RefusedRotationChangesNothing) {
  Pixmap p;
  fill_abcdef(p);
  p.set_rotation(Pixmap::cw90);
  EXPECT_THROW(p.set_rotation(static_cast<Pixmap::Rotation>(9)), std::range_error);
  EXPECT_EQ(p.rotation(), Pixmap::cw90);
  // The row count is checked as well as the rotation, so a refusal may not leave the two
  // disagreeing.
  EXPECT_EQ(p.rows(), 3u);
}

TEST(Orientation, LastPinDigitChoosesTheView) {
  testing::TempDir dir;
  const std::string image = dir.file("i.ppm");
  testing::write_file(image, "");
  // The index is the digit. Ten digits share nine rotations, so 9 repeats the cw180 of 3.
  const std::vector<Pixmap::Rotation> expected = {
      Pixmap::none,  Pixmap::cw90,   Pixmap::cw270,  Pixmap::cw180,  Pixmap::ccw180,
      Pixmap::ccw90, Pixmap::ccw270, Pixmap::flip_h, Pixmap::flip_v, Pixmap::cw180,
  };
  for (int digit = 0; digit <= 9; ++digit) {
    const std::string pin = "12345" + std::to_string(digit);
    // The arguments start at index 0 with an option, not a program name. They point into pin and
    // image, which must outlive the array.
    const char* argv[] = {"-p", pin.c_str(), image.c_str()};
    const Tessaret t(3, argv);
    EXPECT_EQ(t.get_orientation(), expected[digit]) << digit;
  }
}

TEST(ImageFormat, ChosenBySuffixInAnyCase) {
  // Only the last suffix counts, and it needs its dot: "photo.jpg.txt" and "jpg" are unknown,
  // while a bare ".ppm" is enough.
  const std::vector<std::pair<std::string, ImageFormat>> cases = {
      {"photo.jpg", ImageFormat::jpeg}, {"a/b.JPEG", ImageFormat::jpeg},
      {"scan.Png", ImageFormat::png},   {"raw.ppm", ImageFormat::ppm},
      {".ppm", ImageFormat::ppm},       {"photo.jpg.txt", ImageFormat::unknown},
      {"jpg", ImageFormat::unknown},    {"image.gif", ImageFormat::unknown},
      {"", ImageFormat::unknown},
  };
  for (const auto& [path, format] : cases) EXPECT_EQ(image_format_of(path), format) << path;
}

}  // namespace
}  // namespace jorv
