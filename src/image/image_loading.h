// SPDX-License-Identifier: Apache-2.0
// Loading the images of a run: each read by the reader its suffix names,
// with its digest, within a budget of pixels over all images, and counted in
// command-line order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image/pixmap.h"

namespace jorv {

// What the images loaded so far add up to: their pixels (at most
// kMaxTotalPixels in all) and the time decoding and hashing them took.
struct LoadTally {
  uint64_t total_pixels = 0;
  std::chrono::nanoseconds decode_time{0};
  std::chrono::nanoseconds hash_time{0};
};

// One image to load into `target`. An image that `needs_pixels` (the
// primary one: nothing comes of a run without its pixels) fails when it
// holds none.
struct ImageToLoad {
  std::string_view path;
  Pixmap* target;
  bool needs_pixels = false;
};

// Reads `path` into `target` (with its SHA-256 digest when `with_digest`)
// within the pixels `tally` leaves, and counts it into `tally`. Returns
// false if it is unreadable. Prints a warning line on standard error for
// damaged JPEG data. Throws std::invalid_argument (Pixmap::too_many_pixels)
// past the budget, and the file's errors.
bool load_image(std::string_view path, Pixmap& target, LoadTally& tally, bool with_digest);

// Loads `images` as load_image would one after another, but reads them side
// by side, as many at a time as there are cores and within a memory budget.
// Returns the index of the first that failed, in their order, and throws
// the error of an image in that order too: what comes after the first
// failure is dropped and not counted.
std::optional<size_t> load_in_order(std::span<const ImageToLoad> images, LoadTally& tally,
                                    bool with_digest);

// Keeps x_images up to the first that failed (the `failed`-th), that one
// emptied; or, with digests, puts those from `first_x` on in digest order
// (equal digests by shape), so that their order never depends on the
// command line.
void settle_x_images(std::vector<std::unique_ptr<Pixmap>>& x_images, size_t first_x,
                     std::optional<size_t> failed, bool with_digest);

}  // namespace jorv
