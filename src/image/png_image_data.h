// SPDX-License-Identifier: Apache-2.0
// The image data of a common PNG (grey, grey and alpha, RGB or RGBA, with 8
// or 16 bits a sample, not interlaced) decoded in one piece: the IDAT chunks
// gathered, inflated at once with libdeflate,
// which is about twice as fast as zlib's streaming inflate, and the rows
// unfiltered. The reader keeps libspng for everything else, and for any file
// this decoder does not find perfectly formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jorv {

class PixelDigest;

// The layout of the rows of an image this decoder takes.
struct PngRows {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned channels = 0;      // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  unsigned sample_bytes = 0;  // 1 or 2

  // Bytes of one pixel, and of one unfiltered row.
  size_t pixel_bytes() const { return size_t{channels} * sample_bytes; }
  size_t row_bytes() const { return width * pixel_bytes(); }
  // Bytes of the inflated image data: each row with its filter-type byte.
  size_t inflated_bytes() const { return (row_bytes() + 1) * height; }
};

// The layout for an image of `width` x `height` with libspng's `bit_depth`,
// `color_type` and `interlace_method`, or an empty layout (channels 0) when
// this decoder does not take such images.
PngRows png_rows_for(uint32_t width, uint32_t height, unsigned bit_depth, unsigned color_type,
                     unsigned interlace_method);

// Decodes the image data of `png`, a whole PNG file in memory whose chunks
// before the first IDAT are known good, into the front of `out` as 8-bit RGB
// rows, as libspng does: grey repeated three times, alpha dropped, the high
// byte of 16-bit samples. Moves the IDAT payloads of `png` together in place.
// `out` must hold max(rows.inflated_bytes(), the RGB raster). Returns false,
// with `out` in no particular state and `digest` untold, unless the IDAT
// chunks follow one another with good CRCs and hold exactly one zlib stream,
// with a good checksum, of exactly the rows the image needs with known filter
// types. Otherwise tells `digest` (when given) of each row as it is finished.
bool decode_png_image_data(std::span<uint8_t> png, const PngRows& rows, std::span<uint8_t> out,
                           PixelDigest* digest);

}  // namespace jorv
