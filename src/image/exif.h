// SPDX-License-Identifier: Apache-2.0
// EXIF orientation reader for the JPEG decoder: reads the Orientation entry of
// IFD0 from each APP1 segment as libjpeg meets it in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// After <cstddef> and <cstdio>: jpeglib.h needs size_t and FILE declared.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace jorv {

// What the reader reports: the Orientation of the last EXIF segment before
// the frame header that had one, 0 when none did.
struct ExifOrientation {
  int32_t value = 0;
};

// Makes `cinfo` (created, before jpeg_read_header) hand every APP1 segment to
// the reader, which writes to `*orientation` and uses cinfo->client_data. A
// malformed EXIF header, or a segment too short for what is read from it,
// fails the decode through cinfo's error_exit.
void watch_exif_orientation(jpeg_decompress_struct& cinfo, ExifOrientation* orientation);

}  // namespace jorv
