// SPDX-License-Identifier: Apache-2.0
// What every image reader promises when it reports success or failure; a
// broken promise aborts, which the fuzzer records as a crash.
#pragma once

#include <cstdlib>

#include "image/pixmap.h"

namespace jorv::fuzz {

// A loaded image holds width * height pixels of 3 bytes in an upright view;
// touching the first and last byte lets AddressSanitizer check the raster's
// true size. A failed read leaves no pixels.
inline void check_image(const Pixmap& image, bool loaded) {
  if (!loaded) {
    if (image.data()) std::abort();
    return;
  }
  if (image.rotation() != Pixmap::none) std::abort();
  if (image.size() == 0) return;
  if (!image.data()) std::abort();
  volatile uint8_t sink = image.data()[0];
  sink = image.data()[image.size() * 3 - 1];
  (void)sink;
  (void)image.get_pixel(image.rows() - 1, image.cols() - 1);
}

}  // namespace jorv::fuzz
