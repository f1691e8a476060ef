// SPDX-License-Identifier: Apache-2.0
// The JPEG reader: our libjpeg-turbo adapter, the EXIF orientation reader
// in its marker loop, and the upright turn of the decoded raster.
// The reader takes a path, so each input is written to a scratch file first.
// A reader may refuse an image beyond the pixel budget by an exception.
#include <cstdint>
#include <exception>

#include "fuzz_support.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = jorv::fuzz::scratch_file("input.jpg", jorv::fuzz::as_text(data, size));
  jorv::Pixmap image;
  bool loaded = false;
  try {
    loaded = image.from_jpg(path);
  } catch (const std::exception&) {
  }
  jorv::fuzz::check_image(image, loaded);
  return 0;
}
