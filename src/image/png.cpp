// SPDX-License-Identifier: Apache-2.0
// PNG reader over libspng.
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "base/huge_pages.h"
#include "files/input_file.h"
#include "image/pixel_digest.h"
#include "image/pixmap.h"
#include "image/png_image_data.h"
#include "image/read_share.h"

namespace jorv {
namespace {

struct SpngContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
// Owns a libspng context and frees it on every path.
using spng_context = std::unique_ptr<spng_ctx, SpngContextFree>;

// Deflate expands at most 1032-fold, and a pixel takes at least one bit of
// the inflated rows, so a PNG holds at most this many pixels per file byte.
constexpr uint64_t kMaxPixelsPerFileByte = 8 * 1032;
// Ancillary chunks (text, colour profiles) that libspng keeps in memory; no
// real image comes near this, while a compressed text bomb would.
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

// The file given to libspng as a stream, through a buffer of kBuffer bytes,
// so that the whole file is never held in memory.
class PngStream {
 public:
  explicit PngStream(InputFile& file) : file_(file) {}

  // Gives `ctx` the stream as input and bounds what it may allocate for a
  // file of `size` bytes.
  bool attach(spng_ctx* ctx, uint64_t size) {
    return spng_set_png_stream(ctx, &PngStream::read, this) == 0 &&
           spng_set_chunk_limits(ctx, size, kChunkCacheLimit) == 0;
  }

 private:
  static constexpr size_t kBuffer = size_t{1} << 16;

  // libspng asks for exactly `length` bytes each time.
  static int read(spng_ctx*, void* user, void* out, size_t length) {
    return static_cast<PngStream*>(user)->fill(static_cast<char*>(out), length);
  }

  int fill(char* out, size_t length) {
    while (length > 0) {
      if (at_ == end_ && !refill()) return failed_ ? SPNG_IO_ERROR : SPNG_IO_EOF;
      const size_t n = std::min(length, end_ - at_);
      std::memcpy(out, buffer_.get() + at_, n);
      at_ += n, out += n, length -= n;
    }
    return 0;
  }

  bool refill() {
    const auto got = file_.try_read(buffer_.get(), kBuffer);
    failed_ = !got;
    at_ = 0;
    end_ = got.value_or(0);
    return end_ > 0;
  }

  InputFile& file_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
  size_t at_ = 0, end_ = 0;
  bool failed_ = false;
};

// Starts a row-by-row decode of a non-interlaced image, which has libspng
// read and check every chunk before the image data. False on any error.
bool start_rows(spng_ctx* ctx) {
  return spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE) == 0;
}

// Decodes the rows of a started decode in order into `raster`, telling
// `digest` (when given) of each, so that hashing runs beside decoding. False
// on any libspng error.
bool decode_rows(spng_ctx* ctx, uint8_t* raster, size_t raster_bytes, size_t row_bytes,
                 std::optional<PixelDigest>& digest) {
  for (size_t done = 0; done < raster_bytes; done += row_bytes) {
    const int status = spng_decode_row(ctx, raster + done, row_bytes);
    if (status != 0 && !(status == SPNG_EOI && done + row_bytes == raster_bytes)) return false;
    if (digest) digest->publish(done + row_bytes);
  }
  return true;
}

// Decodes the image data of a started decode in one piece from the whole
// file, for an image of the layouts the one-piece decoder takes, when the
// file is within reach of memory and perfectly formed. False otherwise, with
// `digest` untold and the started decode left where it was.
bool decode_whole(const InputFile& file, const PngRows& rows, std::span<uint8_t> raster,
                  std::optional<PixelDigest>& digest) {
  const uint64_t file_size = *file.size();
  if (rows.channels == 0) return false;
  // Deflate stores incompressible rows with a few bytes in each 64 KiB, and
  // chunks add 12 bytes each: a real file is never much larger than its
  // inflated rows. Larger ones keep the streaming decode's small memory.
  if (file_size > 2 * rows.inflated_bytes() + (size_t{1} << 20)) return false;
  const auto whole = allocate_huge_pages(file_size);
  const std::span<uint8_t> png(whole.get(), file_size);
  return file.read_at(0, reinterpret_cast<char*>(png.data()), png.size()) == png.size() &&
         decode_png_image_data(png, rows, raster, digest ? &*digest : nullptr);
}

}  // namespace

bool Pixmap::from_png(std::string_view path, uint64_t max_pixels, bool with_digest) {
  InputFile file(path);
  const uint64_t file_size = file.regular_size();
  const auto start = std::chrono::steady_clock::now();
  const spng_context ctx(spng_ctx_new(0));
  PngStream stream(file);
  size_t raster_bytes = 0;
  spng_ihdr ihdr{};
  if (!ctx || !stream.attach(ctx.get(), file_size) ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &raster_bytes) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0) {
    return fail();
  }
  const uint64_t w = ihdr.width, h = ihdr.height;
  if (w * h > kMaxPixelsPerFileByte * file_size || raster_bytes != w * h * 3) return fail();
  check_pixel_budget(w, h, max_pixels);
  const PngRows layout =
      png_rows_for(ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, ihdr.interlace_method);
  const size_t capacity = std::max(raster_bytes, layout.inflated_bytes());
  // A file decoded in one piece is held whole beside the raster.
  const uint64_t needed = capacity + file_size;
  if (share) share->hold_memory(needed);
  // Rows of an interlaced image come pass by pass: it is decoded and hashed
  // once whole.
  const bool by_rows = ihdr.interlace_method == SPNG_INTERLACE_NONE;
  Raster raster;
  std::optional<PixelDigest> hashing;
  bool decoded = false;
  try {
    raster = allocate_raster(capacity);
    if (with_digest && by_rows) {
      hashing.emplace(raster.get(), raster_bytes, share ? &share->cores() : nullptr);
    }
    decoded = by_rows
                  ? start_rows(ctx.get()) &&
                        (decode_whole(file, layout, {raster.get(), capacity}, hashing) ||
                         decode_rows(ctx.get(), raster.get(), raster_bytes, w * 3, hashing))
                  : spng_decode_image(ctx.get(), raster.get(), raster_bytes, SPNG_FMT_RGB8, 0) == 0;
  } catch (const std::bad_alloc&) {
    hashing.reset();
    fail_for_memory(path, needed);
  }
  file.check_reads();
  if (!decoded) return fail();
  adopt(std::move(raster), w, h);
  decode_time = std::chrono::steady_clock::now() - start;
  if (hashing) {
    digest = hashing->finish(&digest_time);
  } else if (with_digest) {
    take_digest();
  }
  return true;
}

}  // namespace jorv
