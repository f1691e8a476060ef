// SPDX-License-Identifier: Apache-2.0
// Reader choice by suffix, the pixel budget, and loading with digests: the
// images of a run are read side by side, then counted in command-line order.
#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>
#include <tuple>

#include "app/tessaret.h"
#include "image/read_share.h"

namespace jorv {
namespace {

// Orders X images by digest; equal digests (identical pixel bytes) by shape,
// so the order never depends on the command line.
bool digest_order(const std::unique_ptr<Pixmap>& a, const std::unique_ptr<Pixmap>& b) {
  return std::tie(a->digest, a->width) < std::tie(b->digest, b->width);
}

bool holds_pixels(const Pixmap& image) { return image.data && image.size > 0; }

uint64_t pixels_left(const Tessaret& t) {
  return t.total_pixels < kMaxTotalPixels ? kMaxTotalPixels - t.total_pixels : 0;
}

// One image of a batch, and how reading it went.
struct ImageRead {
  std::string_view path;
  Pixmap* target;
  bool needs_pixels = false;  // the primary image: nothing comes of a run without its pixels
  bool loaded = false;
  std::exception_ptr error;
};

void read_alone(ImageRead& read, uint64_t max_pixels, bool with_digest) {
  try {
    read.loaded = read.target->from_file(read.path, max_pixels, with_digest);
  } catch (...) {
    read.error = std::current_exception();
  }
}

// Takes images off `reads` in order and reads them, one after another, until
// none is left; then gives this thread's core back for the hashing of the
// images still being read.
void read_queue(std::vector<ImageRead>& reads, std::atomic<size_t>& next, uint64_t max_pixels,
                bool with_digest, CoreShare& cores, MemoryShare& memory) {
  for (size_t i = next++; i < reads.size(); i = next++) {
    ImageRead& read = reads[i];
    ReadShare share(cores, memory);
    read.target->share = &share;
    read_alone(read, max_pixels, with_digest);
    read.target->share = nullptr;
  }
  cores.give_back();
}

// Reads every image of `reads`, as many at a time as there are cores: this
// thread and a reader thread for each other core while there are images
// enough. A reader's hashing takes a core only when one is free. A single
// image is read as it always was.
void read_side_by_side(std::vector<ImageRead>& reads, uint64_t max_pixels, bool with_digest) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (reads.size() == 1 || cores == 1) {  // one at a time, with today's helper thread
    for (ImageRead& read : reads) read_alone(read, max_pixels, with_digest);
    return;
  }
  CoreShare free_cores(static_cast<unsigned>(cores - 1));  // this thread has one
  MemoryShare memory(side_by_side_memory_budget());
  std::atomic<size_t> next{0};
  const auto read = [&] { read_queue(reads, next, max_pixels, with_digest, free_cores, memory); };
  std::vector<std::jthread> readers;
  while (readers.size() + 1 < std::min(cores, reads.size()) && free_cores.try_take()) {
    try {
      readers.emplace_back(read);
    } catch (const std::system_error&) {
      free_cores.give_back();  // no thread to be had: fewer readers
      break;
    }
  }
  read();
}

// Counts a read image in, as load() does after reading: the pixel budget
// over all images, the warning for damaged data, the counters.
void count_in(Tessaret& t, std::string_view path, Pixmap& target) {
  if (target.size > pixels_left(t)) {
    target.data.reset();
    throw Pixmap::too_many_pixels();
  }
  if (target.damaged) {
    std::cerr << "Warning: " << path
              << ": damaged JPEG data; its keys differ from those of an undamaged copy."
              << std::endl;
  }
  t.total_pixels += target.size;
  t.decode_time += target.decode_time;
  t.hash_time += target.digest_time;
}

// Reads `reads` side by side, then counts them in in their order up to the
// first that failed, whose index it returns. The error of an image is thrown
// in that order too, so a run reports what reading them one after another
// would have: what comes after the first failure is dropped.
std::optional<size_t> read_in_order(Tessaret& t, std::vector<ImageRead>& reads, bool with_digest) {
  read_side_by_side(reads, pixels_left(t), with_digest);
  for (size_t i = 0; i < reads.size(); ++i) {
    ImageRead& read = reads[i];
    if (read.error) std::rethrow_exception(read.error);
    if (!read.loaded) return i;
    count_in(t, read.path, *read.target);
    if (read.needs_pixels && !holds_pixels(*read.target)) return i;
  }
  return std::nullopt;
}

// Adds an empty pixmap to `x_images` for each X file, and a read of it.
void add_x_reads(Tessaret& t, std::vector<ImageRead>& reads) {
  for (const std::string& path : t.x_paths) {
    t.x_images.push_back(std::make_unique<Pixmap>());
    reads.push_back({path, t.x_images.back().get(), false, false, nullptr});
  }
}

// Keeps the X images up to the first that failed (the `failed`-th X file),
// that one emptied; or puts them all in digest order.
void settle_x_images(Tessaret& t, size_t first_x, std::optional<size_t> failed, bool with_digest) {
  if (failed) {
    t.x_images.resize(*failed + 1);
    t.x_images.back()->data.reset();
  } else if (with_digest) {
    std::stable_sort(t.x_images.begin() + static_cast<ptrdiff_t>(first_x), t.x_images.end(),
                     digest_order);
  }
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
  if (!target.from_file(path, pixels_left(*this), !skip_digest)) return false;
  count_in(*this, path, target);
  return true;
}

bool Tessaret::load_x(bool skip_digest) {
  const size_t first_x = x_images.size();
  std::vector<ImageRead> reads;
  add_x_reads(*this, reads);
  const auto failed = read_in_order(*this, reads, !skip_digest);
  settle_x_images(*this, first_x, failed ? std::optional(first_x + *failed) : std::nullopt,
                  !skip_digest);
  return !failed;
}

Tessaret::ImagesLoaded Tessaret::load_images(bool skip_digest) {
  if (image_path.empty()) return ImagesLoaded::primary_failed;
  std::vector<ImageRead> reads;
  const size_t primary = holds_pixels(image) ? 0 : 1;  // reads of the primary image
  if (primary) reads.push_back({image_path, &image, true, false, nullptr});
  const size_t first_x = x_images.size();
  add_x_reads(*this, reads);
  const auto failed = read_in_order(*this, reads, !skip_digest);
  if (failed && *failed < primary) {
    x_images.resize(first_x);
    return ImagesLoaded::primary_failed;
  }
  const auto failed_x = failed ? std::optional(first_x + *failed - primary) : std::nullopt;
  settle_x_images(*this, first_x, failed_x, !skip_digest);
  return failed ? ImagesLoaded::x_failed : ImagesLoaded::all;
}

}  // namespace jorv
