// SPDX-License-Identifier: Apache-2.0
// JPEG reader: decodes through our libjpeg-turbo adapter, reading the file in
// pieces, and lays photographs out upright by their EXIF orientation as their
// rows come out of the decoder.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "files/input_file.h"
#include "image/jpeg_decoder.h"
#include "image/pixel_digest.h"
#include "image/pixmap.h"
#include "image/read_share.h"

namespace jorv {
namespace {

// The view that shows a photograph upright. Mirrored and unknown orientations
// keep the image as stored.
std::optional<Pixmap::Rotation> upright_view(int exif_orientation) {
  switch (exif_orientation) {
    case 3: return Pixmap::cw180;
    case 6: return Pixmap::cw90;
    case 8: return Pixmap::ccw90;
    default: return std::nullopt;
  }
}

// Lays decoded rows out in the upright view of the photograph: straight into
// the raster when it stays as stored, else through a strip of rows that is
// then placed turned. The bytes are those of get_pixel under the view.
class UprightRaster final : public JpegRowSink {
 public:
  // With `with_digest`, rows laid out as stored are hashed as they come;
  // `share`, when other images are read beside this one, holds the decode's
  // memory and lends helper cores.
  UprightRaster(bool with_digest, ReadShare* share) : with_digest_(with_digest), share_(share) {}

  void before_start(const JpegFrame& frame, uint64_t decoder_bytes) override {
    const uint64_t pixels = uint64_t(frame.width) * uint64_t(frame.height);
    const uint64_t strip = uint64_t{kJpegStripRows} * uint64_t(frame.width) * 3;
    needed_ = pixels * 3 + strip + decoder_bytes;
    if (share_) share_->hold_memory(needed_);
  }

  // The memory the decode needs in all, once the frame is known.
  uint64_t needed() const { return needed_; }

  void start(const JpegFrame& frame) override {
    width_ = static_cast<size_t>(frame.width);
    height_ = static_cast<size_t>(frame.height);
    view_ = upright_view(frame.exif_orientation).value_or(Pixmap::none);
    // The stored photograph is the upright raster seen under the view that
    // undoes the turn.
    placement_ = Pixmap::view_geometry(Pixmap::undoing(view_), cols(), rows());
    raster = allocate_raster(width_ * height_ * 3);
    if (view_ != Pixmap::none) strip_.resize(kJpegStripRows * width_ * 3);
    if (view_ == Pixmap::none && with_digest_) {
      digest_.emplace(raster.get(), width_ * height_ * 3, share_ ? &share_->cores() : nullptr);
    }
  }

  uint8_t* room(int first, int) override {
    return view_ == Pixmap::none ? raster.get() + first * width_ * 3 : strip_.data();
  }

  void filled(int first, int count) override {
    if (view_ != Pixmap::none) place_turned(first, count);
    if (digest_) digest_->publish((first + count) * width_ * 3);
  }

  // The digest taken while decoding, once every row is in; none for turned
  // photographs, whose rows are complete only at the end.
  std::optional<Sha256Digest> finish_digest(std::chrono::nanoseconds* elapsed) {
    if (!digest_) return std::nullopt;
    return digest_->finish(elapsed);
  }

  // Sides of the upright raster.
  uint64_t cols() const { return Pixmap::is_quarter_turn(view_) ? height_ : width_; }
  uint64_t rows() const { return Pixmap::is_quarter_turn(view_) ? width_ : height_; }

  Raster raster;

 private:
  // Stored pixel (y, x) goes to byte placement_.offset(y, x). Under a quarter
  // turn a column of the strip lands in one upright row, pixel after pixel,
  // so the strip is placed column by column; else row by row.
  void place_turned(int first, int count) {
    const size_t stride = width_ * 3;
    if (Pixmap::is_quarter_turn(view_)) {
      for (size_t x = 0; x < width_; ++x) {
        copy_run(count, strip_.data() + x * 3, stride, at(first, x), placement_.row_step);
      }
    } else {
      for (int i = 0; i < count; ++i) {
        copy_run(width_, strip_.data() + i * stride, 3, at(first + i, 0), placement_.col_step);
      }
    }
  }

  uint8_t* at(int y, size_t x) { return raster.get() + placement_.offset(y, x); }

  // Copies `n` pixels `in_step` bytes apart to pixels `out_step` bytes apart.
  static void copy_run(size_t n, const uint8_t* in, size_t in_step, uint8_t* out,
                       int64_t out_step) {
    for (size_t i = 0; i < n; ++i, in += in_step, out += out_step) std::memcpy(out, in, 3);
  }

  bool with_digest_;
  ReadShare* share_;
  uint64_t needed_ = 0;
  size_t width_ = 0;
  size_t height_ = 0;
  Pixmap::Rotation view_ = Pixmap::none;
  ViewGeometry placement_;
  std::vector<uint8_t> strip_;
  std::optional<PixelDigest> digest_;  // reads the raster, so goes first
};

}  // namespace

bool Pixmap::from_jpg(std::string_view path, uint64_t max_pixels, bool with_digest) {
  InputFile file(path);
  file.regular_size();  // throws unless a regular file: the decoder reads its start again
  const auto start = std::chrono::steady_clock::now();
  UprightRaster upright(with_digest, share);
  JpegFrame frame;
  const bool decoded = decompress_jpeg_file(file, upright, frame, max_pixels);
  file.check_reads();
  if (!decoded && frame.out_of_memory) {
    const uint64_t pixels =
        uint64_t(std::max(frame.width, 0)) * uint64_t(std::max(frame.height, 0));
    fail_for_memory(path, upright.needed() > 0 ? upright.needed() : pixels * 3);
  }
  if (!decoded) {
    if (frame.width > 0 && frame.height > 0)
      check_pixel_budget(static_cast<uint64_t>(frame.width), static_cast<uint64_t>(frame.height),
                         max_pixels);
    return fail();
  }
  adopt(std::move(upright.raster), upright.cols(), upright.rows());
  damaged = frame.damaged;
  decode_time = std::chrono::steady_clock::now() - start;
  if (!with_digest) return true;
  if (const auto taken = upright.finish_digest(&digest_time)) {
    digest = *taken;
  } else {
    take_digest();
  }
  return true;
}

}  // namespace jorv
