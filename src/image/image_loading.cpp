// Reader choice by suffix, the pixel budget, and loading with digests.
#include <algorithm>
#include <array>
#include <iostream>
#include <tuple>

#include "app/tessaret.h"

namespace jorv {
namespace {

using Reader = bool (Pixmap::*)(std::string_view, uint64_t, bool);

struct SuffixReader {
  std::string_view suffix;  // lower case
  Reader reader;
};

constexpr std::array<SuffixReader, 4> kReaders = {{
    {".jpg", &Pixmap::from_jpg},
    {".jpeg", &Pixmap::from_jpg},
    {".png", &Pixmap::from_png},
    {".ppm", &Pixmap::from_ppm},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  return std::equal(tail.begin(), tail.end(), lower_suffix.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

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

bool Pixmap::has_reader_for(std::string_view path) {
  return std::any_of(kReaders.begin(), kReaders.end(), [path](const SuffixReader& r) {
    return ends_with_ignoring_case(path, r.suffix);
  });
}

bool Pixmap::from_file(std::string_view path, uint64_t max_pixels, bool with_digest) {
  for (const auto& [suffix, reader] : kReaders) {
    if (ends_with_ignoring_case(path, suffix))
      return (this->*reader)(path, max_pixels, with_digest);
  }
  return false;
}

bool Tessaret::load(std::string_view path, Pixmap& target, bool skip_digest) {
  const uint64_t budget = total_pixels < kMaxTotalPixels ? kMaxTotalPixels - total_pixels : 0;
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
