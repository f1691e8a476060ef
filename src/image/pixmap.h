// SPDX-License-Identifier: Apache-2.0
// A decoded image: 8-bit red, green, blue samples with a view that can be
// turned or mirrored without moving any stored byte.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/huge_pages.h"

namespace jorv {

class ReadShare;

// Frees a raster the way it was allocated: by allocate_raster, or by new[]
// (any std::unique_ptr<uint8_t[]> converts to a Raster).
class RasterDeleter {
 public:
  RasterDeleter() = default;
  RasterDeleter(std::default_delete<uint8_t[]>) {}  // NOLINT(google-explicit-constructor)
  explicit RasterDeleter(HugePagesDeleter pages) : pages_(pages) {}
  void operator()(uint8_t* pixels) const;

 private:
  std::optional<HugePagesDeleter> pages_;  // none: by new[]
};

using Raster = std::unique_ptr<uint8_t[], RasterDeleter>;

// Returns uninitialised room for `bytes` bytes of pixels, in huge pages where
// it is large (base/huge_pages.h). Throws std::bad_alloc.
Raster allocate_raster(size_t bytes);

// The walk numbers the pixels of all loaded images with 32 bits, so together
// they hold at most this many.
inline constexpr uint64_t kMaxTotalPixels = (uint64_t{1} << 32) - 1;

// The image file formats that have a reader.
enum class ImageFormat { unknown, jpeg, png, ppm };

// The format that the suffix of `path` names: .jpg or .jpeg, .png, .ppm, in
// any letter case; unknown for any other.
ImageFormat image_format_of(std::string_view path);

// For an image that could not be loaded from `path`: names it and says
// whether it is a folder, of an unknown format, or damaged. An empty path
// asks for an image to be named.
std::string unreadable_image_hint(std::string_view path);

// Checks an image before anything else is asked of the user, without
// decoding it: the hint unreadable_image_hint gives when `path` is a folder
// or of an unknown format, or one naming the signature a regular file does
// not start with (JPEG FF D8 FF, the PNG signature, PPM "P6" after any white
// space); nullopt when it may be read. Anything but a regular file (a pipe)
// is not opened, since its bytes can be read only once.
std::optional<std::string> image_start_fault(std::string_view path);

// Where a view finds its pixels in a stored raster of 3-byte pixels: the
// pixel at view position (row, col) starts at byte
// origin + row * row_step + col * col_step. Every view is affine in row and
// column, so these three numbers are all a reader of the view needs.
struct ViewGeometry {
  int64_t origin = 0;
  int64_t row_step = 0;
  int64_t col_step = 0;

  // The byte offset of view position (row, col), which must lie in the view.
  constexpr int64_t offset(uint64_t row, uint64_t col) const {
    return origin + static_cast<int64_t>(row) * row_step + static_cast<int64_t>(col) * col_step;
  }
};

class Pixmap {
 public:
  // The views of an image. Three pairs name the same view twice; values above
  // 8 are refused wherever a rotation is taken.
  enum Rotation : uint32_t {
    none = 0,
    cw90 = 1,
    cw270 = 2,
    cw180 = 3,
    ccw180 = 4,
    ccw90 = 5,
    ccw270 = 6,
    flip_h = 7,
    flip_v = 8,
  };

  // True for the views that turn the image a quarter: they swap rows and
  // cols. False for values above 8.
  static bool is_quarter_turn(Rotation value);

  // The geometry of view `value` over a stored raster `w` pixels wide and `h`
  // high. Throws std::range_error "Illegal rotation value" above 8.
  static ViewGeometry view_geometry(Rotation value, uint64_t w, uint64_t h);

  // The view that shows an image seen under `value` as it is stored (a turn
  // the other way; mirrors undo themselves). Throws like view_geometry.
  static Rotation undoing(Rotation value);

  Pixmap() = default;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;

  // Returns the stored pixel under view position (row, col), packed as
  // red | green << 8 | blue << 16.
  // Throws std::invalid_argument "Bogus row,col" outside the view, then
  // std::range_error "Illegal rotation value" for a rotation above 8.
  uint32_t get_pixel(uint64_t row, uint64_t col) const;

  // The geometry of the current view over the stored pixels. Throws
  // std::range_error "Illegal rotation value" for a rotation above 8.
  ViewGeometry geometry() const { return view_geometry(rotation_, width_, height_); }

  // Sets the view; quarter turns swap rows and cols. Leaves the pixels alone.
  // Throws std::range_error "Illegal rotation value" above 8, changing nothing.
  void set_rotation(Rotation value);

  // Takes `raster`, which must hold w * h RGB pixels (rows top to bottom, no
  // padding), as the stored image, under the view `none`, not damaged. The
  // raster of an image of width or height 0 is freed (its sides stay); no
  // raster at all leaves the Pixmap empty.
  void adopt(Raster raster, uint64_t w, uint64_t h);

  // Frees the pixels: the image becomes empty, every number 0, view `none`.
  // Leaves digest, times and `damaged` alone.
  void clear();

  // The stored pixels: size() * 3 bytes, RGB, rows top to bottom, no
  // padding; null exactly when size() == 0.
  const uint8_t* data() const { return data_.get(); }
  uint64_t width() const { return width_; }    // stored width
  uint64_t cols() const { return cols_; }      // width of the current view
  uint64_t height() const { return height_; }  // stored height
  uint64_t rows() const { return rows_; }      // height of the current view
  uint64_t size() const { return size_; }      // width() * height()
  Rotation rotation() const { return rotation_; }

  // Reads an image, choosing the reader by the path's suffix (.jpg, .jpeg,
  // .png, .ppm, any letter case). Returns false for any other suffix or when
  // the reader fails; a reader that fails leaves the Pixmap empty. An image of
  // more than `max_pixels` pixels throws std::invalid_argument (the message
  // of too_many_pixels()) before its pixels are allocated. JPEG and PNG
  // readers read through an InputFile and throw its errors
  // (files/input_file.h). With `with_digest` the reader also sets `digest`
  // and `digest_time`; the JPEG reader and the PNG reader (for images that
  // are not interlaced) hash rows on a second thread while they decode the
  // next ones.
  bool from_file(std::string_view path, uint64_t max_pixels = kMaxTotalPixels,
                 bool with_digest = false);
  bool from_jpg(std::string_view path, uint64_t max_pixels = kMaxTotalPixels,
                bool with_digest = false);
  // Common PNG images are decoded in one piece from the whole file, which
  // must always agree with libspng's own decode; others row by row.
  bool from_png(std::string_view path, uint64_t max_pixels = kMaxTotalPixels,
                bool with_digest = false);
  bool from_ppm(std::string_view path, uint64_t max_pixels = kMaxTotalPixels,
                bool with_digest = false);

  // The error that refuses an image beyond the pixel budget.
  static std::invalid_argument too_many_pixels();

  std::array<uint8_t, 32> digest{};  // SHA-256 of the stored pixels
  std::chrono::nanoseconds decode_time{0};
  std::chrono::nanoseconds digest_time{0};  // time spent hashing, not waiting
  // Read from damaged JPEG data that the decoder stepped over: the pixels,
  // and every key derived from them, differ from those of an undamaged copy.
  bool damaged = false;
  // Set before reading while other images are read beside this one: the
  // reader holds its memory there before it allocates, and its hashing
  // thread runs only on a core that is free.
  ReadShare* share = nullptr;

 private:
  // Empties the Pixmap after a failed read and returns false.
  bool fail();
  // Gives the pixels up and throws std::runtime_error (Fault::image_memory)
  // naming the image at `path` and the `bytes` its reading needed.
  [[noreturn]] void fail_for_memory(std::string_view path, uint64_t bytes);
  // Sets `digest` and `digest_time` from the stored pixels.
  void take_digest();
  // Frees the pixels and throws too_many_pixels() if a width x height image
  // holds more than `max_pixels` pixels.
  void check_pixel_budget(uint64_t w, uint64_t h, uint64_t max_pixels);

  // Always: size_ == width_ * height_; data_ holds size_ * 3 bytes, and is
  // null exactly when size_ is 0; rows_ and cols_ are the sides of
  // rotation_'s view (swapped for the quarter turns); rotation_ is at most
  // flip_v. After a failed read or clear() every number is 0.
  Raster data_;
  uint64_t width_ = 0;
  uint64_t cols_ = 0;
  uint64_t height_ = 0;
  uint64_t rows_ = 0;
  uint64_t size_ = 0;
  Rotation rotation_ = none;
};

}  // namespace jorv
