// SPDX-License-Identifier: Apache-2.0
// Reader choice by suffix, the pixel budget, and loading with digests.
#include <algorithm>
#include <iostream>
#include <tuple>

#include "app/tessaret.h"

namespace jorv {
namespace {

// Orders X images by digest; equal digests (identical pixel bytes) by shape,
// so the order never depends on the command line.
bool digest_order(const std::unique_ptr<Pixmap>& a, const std::unique_ptr<Pixmap>& b) {
  return std::tie(a->digest, a->width) < std::tie(b->digest, b->width);
}

}  // namespace

std::invalid_argument Pixmap::too_many_pixels() {
  return std::invalid_argument(
      "Images too large: all images together must hold fewer than 4294967296 pixels.");
}

void Pixmap::check_pixel_budget(uint64_t w, uint64_t h, uint64_t max_pixels) {
  if (w == 0 || h <= max_pixels / w) return;
  data.reset();
  throw too_many_pixels();
}

bool Pixmap::from_file(std::string_view path, uint64_t max_pixels, bool with_digest) {
  switch (image_format_of(path)) {
    case ImageFormat::jpeg: return from_jpg(path, max_pixels, with_digest);
    case ImageFormat::png: return from_png(path, max_pixels, with_digest);
    case ImageFormat::ppm: return from_ppm(path, max_pixels, with_digest);
    case ImageFormat::unknown: break;
  }
  return false;
}

bool Tessaret::load(std::string_view path, Pixmap& target, bool skip_digest) {
  const uint64_t budget = total_pixels < kMaxTotalPixels ? kMaxTotalPixels - total_pixels : 0;
  target.many_walks = pin == "*";
  if (!target.from_file(path, budget, !skip_digest)) return false;
  if (target.damaged) {
    std::cerr << "Warning: " << path
              << ": damaged JPEG data; its keys differ from those of an undamaged copy."
              << std::endl;
  }
  total_pixels += target.size;
  decode_time += target.decode_time;
  hash_time += target.digest_time;
  return true;
}

bool Tessaret::load_x(bool skip_digest) {
  for (const std::string& path : x_paths) {
    x_images.push_back(std::make_unique<Pixmap>());
    if (!load(path, *x_images.back(), skip_digest)) return false;
  }
  if (!skip_digest) std::stable_sort(x_images.begin(), x_images.end(), digest_order);
  return true;
}

}  // namespace jorv
