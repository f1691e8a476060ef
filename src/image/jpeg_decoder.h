// Our JPEG decoder adapter over libjpeg-turbo: one call from file bytes in
// memory to 8-bit RGB pixels with the file's EXIF orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jorv {

// Largest frame width or height the decoder accepts.
inline constexpr int kMaxJpegSide = 32768;

// Decodes the JPEG file in source[0, size) into width * height * 3 bytes of
// RGB, rows top to bottom (grey gives three equal bytes), and reports the
// frame size, its component count (1 or 3) and the EXIF orientation (0 when
// none). Returns nullptr, and throws nothing, on any failure: a null pointer,
// a file that is corrupt, 12-bit, lossless or not 1 or 3 components, a
// malformed EXIF segment, a side above kMaxJpegSide, more than `max_pixels`
// pixels, or more than 512 pixels per file byte (more than a Huffman-coded
// file can carry). Width and height are set once the frame header is read.
std::unique_ptr<uint8_t[]> decompress_jpeg_image_from_memory(const uint8_t* source, size_t size,
                                                             int* width, int* height,
                                                             int* components, int* exif_orientation,
                                                             uint64_t max_pixels);

}  // namespace jorv
