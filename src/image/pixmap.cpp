#include "image/pixmap.h"

#include <algorithm>
#include <stdexcept>

#include "image/huge_pages.h"
#include "image/pixel_digest.h"

namespace jorv {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  return std::equal(tail.begin(), tail.end(), lower_suffix.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

bool is_quarter_turn(uint32_t rotation) {
  return rotation == Pixmap::cw90 || rotation == Pixmap::cw270 || rotation == Pixmap::ccw90 ||
         rotation == Pixmap::ccw270;
}

}  // namespace

void RasterDeleter::operator()(uint8_t* pixels) const {
  if (from_allocate_raster_) {
    FreeDeleter()(pixels);
  } else {
    delete[] pixels;
  }
}

ImageFormat image_format_of(std::string_view path) {
  struct Suffix {
    std::string_view text;  // lower case
    ImageFormat format;
  };
  static constexpr Suffix kSuffixes[] = {
      {".jpg", ImageFormat::jpeg},
      {".jpeg", ImageFormat::jpeg},
      {".png", ImageFormat::png},
      {".ppm", ImageFormat::ppm},
  };
  for (const auto& [text, format] : kSuffixes) {
    if (ends_with_ignoring_case(path, text)) return format;
  }
  return ImageFormat::unknown;
}

Raster allocate_raster(size_t bytes) {
  return Raster(allocate_huge_pages(bytes).release(), RasterDeleter::for_allocate_raster());
}

uint32_t Pixmap::get_pixel(uint64_t row, uint64_t col) const {
  if (row >= rows || col >= cols) throw std::invalid_argument("Bogus row,col");
  uint64_t y = row, x = col;
  switch (rotation) {
    case none: break;
    case cw90:
    case ccw270:
      y = height - 1 - col;
      x = row;
      break;
    case cw270:
    case ccw90:
      y = col;
      x = width - 1 - row;
      break;
    case cw180:
    case ccw180:
      y = height - 1 - row;
      x = width - 1 - col;
      break;
    case flip_h: x = width - 1 - col; break;
    case flip_v: y = height - 1 - row; break;
    default: throw std::range_error("Illegal rotation value");
  }
  const uint8_t* p = data.get() + (y * width + x) * 3;
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

void Pixmap::set_rotation(Rotation value) {
  if (value > flip_v) throw std::range_error("Illegal rotation value");
  cols = is_quarter_turn(value) ? height : width;
  rows = is_quarter_turn(value) ? width : height;
  rotation = value;
}

void Pixmap::adopt(Raster raster, uint64_t w, uint64_t h) {
  data = std::move(raster);
  width = cols = w;
  height = rows = h;
  size = w * h;
  rotation = none;
  damaged = false;
}

bool Pixmap::fail() {
  data.reset();
  return false;
}

void Pixmap::take_digest() { digest = digest_pixels(data.get(), size * 3, &digest_time); }

}  // namespace jorv
