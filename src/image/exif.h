// EXIF orientation reader for the JPEG decoder: reads the Orientation entry of
// IFD0 from each APP1 segment as libjpeg meets it in the file.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
