// SPDX-License-Identifier: Apache-2.0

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

// Writes the RGB of one unfiltered row: the high byte of each sample, grey
// repeated three times, alpha dropped.
void row_to_rgb(const uint8_t* row, const PngRows& rows, uint8_t* rgb) {
  const size_t step = rows.pixel_bytes(), sample = rows.sample_bytes;
  const size_t green = rows.channels >= 3 ? sample : 0, blue = rows.channels >= 3 ? 2 * sample : 0;
  for (const uint8_t* end = row + rows.row_bytes(); row != end; row += step, rgb += 3) {
    rgb[0] = row[0];
    rgb[1] = row[green];
    rgb[2] = row[blue];
  }
}

// Unfilters the inflated rows at `inflated` into RGB rows from `rgb`, one
// row at a time through `current`. The inflated rows sit at the back of the
// buffer that the RGB rows fill from its front, so that an RGB row, whether
// wider or narrower than an inflated one, never reaches rows not yet read.
template <size_t kPixel>
void unfilter_rows(const uint8_t* inflated, const PngRows& rows, uint8_t* rgb,
                   PixelDigest* digest) {
  const size_t n = rows.row_bytes(), rgb_bytes = size_t{rows.width} * 3;
  std::vector<uint8_t> prior(n, 0), current(n);
  for (size_t r = 0; r < rows.height; ++r) {
    const uint8_t* filtered = inflated + r * (n + 1);
    unfilter_row<kPixel>(filtered[0], filtered + 1, prior.data(), current.data(), n);
    if constexpr (kPixel == 3) {
      std::memcpy(rgb + r * rgb_bytes, current.data(), n);
    } else {
      row_to_rgb(current.data(), rows, rgb + r * rgb_bytes);
    }
    prior.swap(current);
    if (digest) digest->publish((r + 1) * rgb_bytes);
  }
}

}  // namespace

PngRows png_rows_for(uint32_t width, uint32_t height, unsigned bit_depth, unsigned color_type,
                     unsigned interlace_method) {
  // PNG colour types: 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA (3 is a palette).
  constexpr unsigned kChannels[7] = {1, 0, 3, 0, 2, 0, 4};
  if ((bit_depth != 8 && bit_depth != 16) || interlace_method != 0 || color_type > 6 ||
      kChannels[color_type] == 0) {
    return {};
  }
  return {width, height, kChannels[color_type], bit_depth / 8};
}

bool decode_png_image_data(std::span<uint8_t> png, const PngRows& rows, std::span<uint8_t> out,
                           PixelDigest* digest) {
  uint8_t* inflated = out.data() + out.size() - rows.inflated_bytes();
  const auto idat_bytes = gather_idat_payloads(png);
  if (!idat_bytes || !inflate_exactly(png.data(), *idat_bytes, inflated, rows.inflated_bytes()) ||
      !filter_types_known(inflated, rows)) {
    return false;
  }
  switch (rows.pixel_bytes()) {
    case 1: unfilter_rows<1>(inflated, rows, out.data(), digest); break;
    case 2: unfilter_rows<2>(inflated, rows, out.data(), digest); break;
    case 3: unfilter_rows<3>(inflated, rows, out.data(), digest); break;
    case 4: unfilter_rows<4>(inflated, rows, out.data(), digest); break;
    case 6: unfilter_rows<6>(inflated, rows, out.data(), digest); break;
    default: unfilter_rows<8>(inflated, rows, out.data(), digest);
  }
  return true;
}

}  // namespace jorv
