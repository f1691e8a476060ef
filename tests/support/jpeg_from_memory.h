// SPDX-License-Identifier: Apache-2.0
// The program's JPEG decoder applied to bytes in memory, as tests and
// benchmarks compare it: the bytes are written to an unnamed file that the
// decoder reads as it reads any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jorv {

// Decodes the JPEG file in source[0, size) into width * height * 3 bytes of
// RGB, rows top to bottom, with the failures of decompress_jpeg_file, and
// reports the frame size, its component count (1 or 3) and the EXIF
// orientation (0 when none). Returns nullptr, and throws nothing, on any
// failure, a null pointer among them. Width and height are set once the
// frame header is read. When `damaged` is given it tells whether libjpeg
// stepped over damaged scan data.
std::unique_ptr<uint8_t[]> decompress_jpeg_image_from_memory(const uint8_t* source, size_t size,
                                                             int* width, int* height,
                                                             int* components, int* exif_orientation,
                                                             uint64_t max_pixels,
                                                             bool* damaged = nullptr);

}  // namespace jorv
