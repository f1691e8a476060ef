#include "image/png_image_data.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "image/pixel_digest.h"

namespace jorv {
namespace {

constexpr unsigned kColorTypeRgb = 2, kColorTypeRgba = 6;
constexpr size_t kChunkHeader = 8, kChunkCrc = 4, kSignature = 8;
constexpr uint32_t kMaxChunkLength = 0x7fffffff;
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Moves the payloads of the IDAT chunks of `png` to its front, one after
// another, checking each chunk's CRC. Returns their total size, or nothing
// for a bad CRC, a chunk cut short, or no IDAT at all. The IDAT run ends at
// the first other chunk or at the end of the file: nothing after it is read.
std::optional<size_t> gather_idat_payloads(std::span<uint8_t> png) {
  size_t at = kSignature, gathered = 0;
  bool in_idat_run = false;
  while (png.size() - at >= kChunkHeader) {
    const uint32_t length = big_endian32(&png[at]);
    const bool idat = std::memcmp(&png[at + 4], kIdat, 4) == 0;
    if (!idat && in_idat_run) break;
    if (length > kMaxChunkLength || png.size() - at - kChunkHeader < size_t{length} + kChunkCrc) {
      return std::nullopt;
    }
    if (idat) {
      const uint8_t* body = &png[at + 4];
      const uint32_t stored_crc = big_endian32(body + 4 + length);
      if (libdeflate_crc32(0, body, size_t{length} + 4) != stored_crc) return std::nullopt;
      std::memmove(&png[gathered], body + 4, length);
      gathered += length;
      in_idat_run = true;
    }
    at += kChunkHeader + length + kChunkCrc;
  }
  if (!in_idat_run) return std::nullopt;
  return gathered;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates the zlib stream in[0, in_bytes) into exactly out[0, out_bytes).
bool inflate_exactly(const uint8_t* in, size_t in_bytes, uint8_t* out, size_t out_bytes) {
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  size_t in_used = 0, out_used = 0;
  return d &&
         libdeflate_zlib_decompress_ex(d.get(), in, in_bytes, out, out_bytes, &in_used,
                                       &out_used) == LIBDEFLATE_SUCCESS &&
         in_used == in_bytes && out_used == out_bytes;
}

bool filter_types_known(const uint8_t* inflated, const PngRows& rows) {
  constexpr uint8_t kPaeth = 4;
  for (size_t r = 0; r < rows.height; ++r) {
    if (inflated[r * (rows.row_bytes() + 1)] > kPaeth) return false;
  }
  return true;
}

uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes filter `type` on one row of `n` bytes: `in` holds the filtered row,
// `prior` the unfiltered row above (zeros above the first). kPixel bytes a
// pixel; the first pixel has no left neighbour.
template <size_t kPixel>
void unfilter_row(uint8_t type, const uint8_t* in, const uint8_t* prior, uint8_t* out, size_t n) {
  const auto sum = [](int x, int y) { return static_cast<uint8_t>(x + y); };
  switch (type) {
    case 0: std::memcpy(out, in, n); return;
    case 1:
      for (size_t i = 0; i < kPixel; ++i) out[i] = in[i];
      for (size_t i = kPixel; i < n; ++i) out[i] = sum(in[i], out[i - kPixel]);
      return;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = sum(in[i], prior[i]);
      return;
    case 3:
      for (size_t i = 0; i < kPixel; ++i) out[i] = sum(in[i], prior[i] >> 1);
      for (size_t i = kPixel; i < n; ++i) out[i] = sum(in[i], (out[i - kPixel] + prior[i]) >> 1);
      return;
    default:
      for (size_t i = 0; i < kPixel; ++i) out[i] = sum(in[i], prior[i]);
      for (size_t i = kPixel; i < n; ++i) {
        out[i] = sum(in[i], paeth_predictor(out[i - kPixel], prior[i], prior[i - kPixel]));
      }
  }
}

// Unfilters the inflated rows in `image` into RGB rows from its front. Row r
// lands at r * width * 3, never past where its own filtered bytes start, so
// each row is unfiltered into `current` first and then moved to its place.
template <size_t kChannels>
void unfilter_rows(uint8_t* image, const PngRows& rows, PixelDigest* digest) {
  const size_t n = rows.row_bytes(), rgb_bytes = size_t{rows.width} * 3;
  std::vector<uint8_t> prior(n, 0), current(n);
  for (size_t r = 0; r < rows.height; ++r) {
    const uint8_t* filtered = image + r * (n + 1);
    unfilter_row<kChannels>(filtered[0], filtered + 1, prior.data(), current.data(), n);
    uint8_t* rgb = image + r * rgb_bytes;
    if constexpr (kChannels == 3) {
      std::memcpy(rgb, current.data(), n);
    } else {
      for (size_t x = 0; x < rows.width; ++x) std::memcpy(rgb + 3 * x, &current[4 * x], 3);
    }
    prior.swap(current);
    if (digest) digest->publish((r + 1) * rgb_bytes);
  }
}

}  // namespace

PngRows png_rows_for(uint32_t width, uint32_t height, unsigned bit_depth, unsigned color_type,
                     unsigned interlace_method) {
  if (bit_depth != 8 || interlace_method != 0) return {};
  if (color_type == kColorTypeRgb) return {width, height, 3};
  if (color_type == kColorTypeRgba) return {width, height, 4};
  return {};
}

bool decode_png_image_data(std::span<uint8_t> png, const PngRows& rows, uint8_t* out,
                           PixelDigest* digest) {
  const auto idat_bytes = gather_idat_payloads(png);
  if (!idat_bytes || !inflate_exactly(png.data(), *idat_bytes, out, rows.inflated_bytes()) ||
      !filter_types_known(out, rows)) {
    return false;
  }
  if (rows.channels == 3) {
    unfilter_rows<3>(out, rows, digest);
  } else {
    unfilter_rows<4>(out, rows, digest);
  }
  return true;
}

}  // namespace jorv
