// SPDX-License-Identifier: Apache-2.0
// The run's images: its paths handed to the loading engine, the pixels and
// times it counts kept in the run.
#include <vector>

#include "app/tessaret.h"
#include "image/image_loading.h"

namespace jorv {
namespace {

bool holds_pixels(const Pixmap& image) { return image.size() > 0; }

LoadTally tally_of(const Tessaret& t) { return {t.total_pixels, t.decode_time, t.hash_time}; }

void keep_tally(Tessaret& t, const LoadTally& tally) {
  t.total_pixels = tally.total_pixels;
  t.decode_time = tally.decode_time;
  t.hash_time = tally.hash_time;
}

// Adds an empty pixmap to x_images for each X file, and a load of it.
void add_x_loads(Tessaret& t, std::vector<ImageToLoad>& loads) {
  for (const std::string& path : t.x_paths) {
    t.x_images.push_back(std::make_unique<Pixmap>());
    loads.push_back({path, t.x_images.back().get(), false});
  }
}

// Loads `loads` side by side, keeping what they count even when one throws.
std::optional<size_t> load_counted(Tessaret& t, const std::vector<ImageToLoad>& loads,
                                   bool with_digest) {
  LoadTally tally = tally_of(t);
  try {
    const auto failed = load_in_order(loads, tally, with_digest);
    keep_tally(t, tally);
    return failed;
  } catch (...) {
    keep_tally(t, tally);
    throw;
  }
}

}  // namespace

bool Tessaret::load(std::string_view path, Pixmap& target, bool skip_digest) {
  LoadTally tally = tally_of(*this);
  const bool loaded = load_image(path, target, tally, !skip_digest);
  keep_tally(*this, tally);
  return loaded;
}

bool Tessaret::load_x(bool skip_digest) {
  const size_t first_x = x_images.size();
  std::vector<ImageToLoad> loads;
  add_x_loads(*this, loads);
  const auto failed = load_counted(*this, loads, !skip_digest);
  settle_x_images(x_images, first_x, failed ? std::optional(first_x + *failed) : std::nullopt,
                  !skip_digest);
  return !failed;
}

Tessaret::ImagesLoaded Tessaret::load_images(bool skip_digest) {
  if (image_path.empty()) return ImagesLoaded::primary_failed;
  std::vector<ImageToLoad> loads;
  const size_t primary = holds_pixels(image) ? 0 : 1;  // loads of the primary image
  if (primary) loads.push_back({image_path, &image, true});
  const size_t first_x = x_images.size();
  add_x_loads(*this, loads);
  const auto failed = load_counted(*this, loads, !skip_digest);
  if (failed && *failed < primary) {
    x_images.resize(first_x);
    return ImagesLoaded::primary_failed;
  }
  const auto failed_x = failed ? std::optional(first_x + *failed - primary) : std::nullopt;
  settle_x_images(x_images, first_x, failed_x, !skip_digest);
  return failed ? ImagesLoaded::x_failed : ImagesLoaded::all;
}

}  // namespace jorv
