// SPDX-License-Identifier: Apache-2.0
// The binary PPM reader (header, comments, raster length).
// The reader takes a path, so each input is written to a scratch file first.
// A reader may refuse an image beyond the pixel budget by an exception.
#include <cstdint>
#include <exception>

#include "fuzz_support.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = jorv::fuzz::scratch_file("input.ppm", jorv::fuzz::as_text(data, size));
  jorv::Pixmap image;
  bool loaded = false;
  try {
    loaded = image.from_ppm(path);
  } catch (const std::exception&) {
  }
  jorv::fuzz::check_image(image, loaded);
  return 0;
}
