// SPDX-License-Identifier: Apache-2.0
// Reader choice by suffix, the pixel budget, and loading with digests: the
// images of a run are read side by side, then counted in command-line order.
#include "image/image_loading.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/fault.h"
#include "image/read_share.h"

namespace jorv {
namespace {

// Orders X images by digest; equal digests (identical pixel bytes) by shape,
// so the order never depends on the command line.
bool digest_order(const std::unique_ptr<Pixmap>& a, const std::unique_ptr<Pixmap>& b) {
  return std::tuple(a->digest, a->width()) < std::tuple(b->digest, b->width());
}

bool holds_pixels(const Pixmap& image) { return image.size() > 0; }

uint64_t pixels_left(const LoadTally& tally) {
  return tally.total_pixels < kMaxTotalPixels ? kMaxTotalPixels - tally.total_pixels : 0;
}

// One image of a batch, and how reading it went.
struct ImageRead {
  std::string_view path;
  Pixmap* target;
  bool needs_pixels = false;
  bool loaded = false;
  std::exception_ptr error;
};

void read_on_every_core(std::vector<ImageRead>& reads, uint64_t max_pixels, bool with_digest,
                        size_t cores);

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

// Whether reading failed for want of memory.
bool short_of_memory(const ImageRead& read) {
  if (!read.error) return false;
  try {
    std::rethrow_exception(read.error);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::exception& e) {
    return fault_of(e) == Fault::image_memory;
  } catch (...) {
    return false;
  }
}

// Reads every image of `reads`, as many at a time as there are cores: this
// thread and a reader thread for each other core while there are images
// enough. A reader's hashing takes a core only when one is free. A single
// image is read as it always was. An image that found no memory while others
// were read beside it is read again alone, so that whether a run loads its
// images never depends on which reader ran first.
void read_side_by_side(std::vector<ImageRead>& reads, uint64_t max_pixels, bool with_digest) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  if (reads.size() == 1 || cores == 1) {  // one at a time, with today's helper thread
    for (ImageRead& read : reads) read_alone(read, max_pixels, with_digest);
    return;
  }
  read_on_every_core(reads, max_pixels, with_digest, cores);
  for (ImageRead& read : reads) {
    if (!short_of_memory(read)) continue;
    read.error = nullptr;
    read_alone(read, max_pixels, with_digest);
  }
}

void read_on_every_core(std::vector<ImageRead>& reads, uint64_t max_pixels, bool with_digest,
                        size_t cores) {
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
void count_in(LoadTally& tally, std::string_view path, Pixmap& target) {
  if (target.size() > pixels_left(tally)) {
    target.clear();
    throw Pixmap::too_many_pixels();
  }
  if (target.damaged) {
    std::cerr << "Warning: " << path
              << ": damaged JPEG data; its keys differ from those of an undamaged copy."
              << std::endl;
  }
  tally.total_pixels += target.size();
  tally.decode_time += target.decode_time;
  tally.hash_time += target.digest_time;
}

}  // namespace

// Reads `reads` side by side, then counts them in in their order up to the
// first that failed, whose index it returns. The error of an image is thrown
// in that order too, so a run reports what reading them one after another
// would have: what comes after the first failure is dropped.
std::optional<size_t> load_in_order(std::span<const ImageToLoad> images, LoadTally& tally,
                                    bool with_digest) {
  std::vector<ImageRead> reads;
  for (const ImageToLoad& image : images) {
    reads.push_back({image.path, image.target, image.needs_pixels, false, nullptr});
  }
  read_side_by_side(reads, pixels_left(tally), with_digest);
  for (size_t i = 0; i < reads.size(); ++i) {
    ImageRead& read = reads[i];
    if (read.error) std::rethrow_exception(read.error);
    if (!read.loaded) return i;
    count_in(tally, read.path, *read.target);
    if (read.needs_pixels && !holds_pixels(*read.target)) return i;
  }
  return std::nullopt;
}

bool load_image(std::string_view path, Pixmap& target, LoadTally& tally, bool with_digest) {
  if (!target.from_file(path, pixels_left(tally), with_digest)) return false;
  count_in(tally, path, target);
  return true;
}

void settle_x_images(std::vector<std::unique_ptr<Pixmap>>& x_images, size_t first_x,
                     std::optional<size_t> failed, bool with_digest) {
  if (failed) {
    x_images.resize(*failed + 1);
    x_images.back()->clear();
  } else if (with_digest) {
    std::stable_sort(x_images.begin() + static_cast<ptrdiff_t>(first_x), x_images.end(),
                     digest_order);
  }
}

std::invalid_argument Pixmap::too_many_pixels() {
  return std::invalid_argument(
      "Images too large: all images together must hold fewer than 4294967296 pixels.");
}

void Pixmap::check_pixel_budget(uint64_t w, uint64_t h, uint64_t max_pixels) {
  if (w == 0 || h <= max_pixels / w) return;
  clear();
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

}  // namespace jorv
