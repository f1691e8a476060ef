// SPDX-License-Identifier: Apache-2.0

#include "image/pixmap.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/fault.h"
#include "base/huge_pages.h"
#include "image/pixel_digest.h"

namespace jorv {
namespace {

// Holds the stored image behind a view that can change without touching it, and words the messages
// for images that cannot be read. A rotation is a recorded number: set_rotation derives the view's
// sides from the stored ones, and get_pixel turns a view position into a byte offset through
// view_geometry. adopt and clear replace the pixels and their sizes together. The path checks
// build on image_format_of, which judges by suffix alone, while image_start_fault also compares
// the first bytes.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  // Only `text` is lowered, so a capital in `lower_suffix` would never match.
  return std::equal(tail.begin(), tail.end(), lower_suffix.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

[[noreturn]] void illegal_rotation() { throw std::range_error("Illegal rotation value"); }

}  // namespace

void RasterDeleter::operator()(uint8_t* pixels) const {
  if (pages_) {
    (*pages_)(pixels);
  } else {
    delete[] pixels;
  }
}

namespace {

std::string quoted(std::string_view path) {
  std::string text(1, '"');
  text.append(path);
  text.push_back('"');
  return text;
}

bool is_folder(std::string_view path) {
  // With an error code the query does not throw; a path that cannot be examined counts as no
  // folder.
  std::error_code ignored;
  return std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

}  // namespace

std::string unreadable_image_hint(std::string_view path) {
  if (path.empty()) return "no image was named: give an image file (.jpg, .jpeg, .png or .ppm).";
  // Tested before the suffix, so a folder called "x.png" is reported as a folder.
  if (is_folder(path)) return quoted(path) + " is a folder: name an image file inside it.";
  if (image_format_of(path) == ImageFormat::unknown) {
    return quoted(path) +
           " is of no known image format: images are read by their suffix, .jpg, .jpeg, .png "
           "or .ppm.";
  }
  return quoted(path) +
         " could not be read as an image: it is damaged, empty, or not of the format its suffix "
         "names.";
}

namespace {

// How a file of each format starts, and how the hint names it.
struct Signature {
  ImageFormat format;
  std::string_view bytes, shown;
};
// Each format that image_format_of can return, except unknown, needs an entry: image_start_fault
// dereferences the match without a null check.
constexpr Signature kSignatures[] = {
    {ImageFormat::jpeg, "\xFF\xD8\xFF", "a JPEG file does (FF D8 FF)"},
    {ImageFormat::png, "\x89PNG\r\n\x1A\n", "a PNG file does (its 8-byte signature)"},
    {ImageFormat::ppm, "P6", "a binary PPM file does (P6)"},
};

// Up to the first `size` bytes of the file at `path`.
std::string file_start(const std::string& path, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file shorter than `size` fails the read but still counts its bytes; one that did not open
  // counts 0 and gives an empty string.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace

std::optional<std::string> image_start_fault(std::string_view path) {
  const ImageFormat format = image_format_of(path);
  if (path.empty() || is_folder(path) || format == ImageFormat::unknown) {
    return unreadable_image_hint(path);
  }
  std::error_code ignored;
  // A missing path also ends here, so its error is left to the code that opens it.
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ignored)) return std::nullopt;
  const Signature* signature = nullptr;
  for (const Signature& s : kSignatures) {
    if (s.format == format) signature = &s;
  }
  std::string start = file_start(std::string(path), 64);
  if (format == ImageFormat::ppm) {  // the reader skips white space before "P6"
    const size_t first = start.find_first_not_of(" \t\n\v\f\r");
    // 64 bytes of white space leave the question open, so the file passes. A shorter file of
    // nothing but white space was read to its end: it is erased to empty and refused below.
    if (first == std::string::npos && start.size() == 64) return std::nullopt;
    start.erase(0, first == std::string::npos ? start.size() : first);
  }
  if (start.starts_with(signature->bytes)) return std::nullopt;
  return quoted(path) + " does not start as " + std::string(signature->shown) +
         ": it is not an image, or not of the format its suffix names.";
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
  auto memory = allocate_huge_pages(bytes);
  // The deleter travels with the memory; a default RasterDeleter would hand these pages to
  // delete[].
  const HugePagesDeleter pages = memory.get_deleter();
  return Raster(memory.release(), RasterDeleter(pages));
}

bool Pixmap::is_quarter_turn(Rotation value) {
  return value == cw90 || value == cw270 || value == ccw90 || value == ccw270;
}

ViewGeometry Pixmap::view_geometry(Rotation value, uint64_t w, uint64_t h) {
  // Byte steps to the next stored row and pixel, and the offsets of the
  // stored raster's last row and last column.
  const auto down = 3 * static_cast<int64_t>(w), right = int64_t{3};
  // For w = 4, h = 2: down = 12, right = 3, bottom = 12, end = 9. Under cw90 view (0, 0) is byte
  // 12, the start of the last stored row; (0, 1) is byte 0, and (1, 0) is byte 15. Steps can be
  // negative, hence the signed arithmetic.
  const int64_t bottom = down * (static_cast<int64_t>(h) - 1), end = down - right;
  switch (value) {
    case none: return {0, down, right};
    case cw90:
    case ccw270: return {bottom, right, -down};
    case cw270:
    case ccw90: return {end, -right, down};
    case cw180:
    case ccw180: return {bottom + end, -down, -right};
    case flip_h: return {end, down, -right};
    case flip_v: return {bottom, -down, right};
  }
  illegal_rotation();
}

Pixmap::Rotation Pixmap::undoing(Rotation value) {
  // Needed here because is_quarter_turn is false above 8, and the next line would return such a
  // value unchanged.
  if (value > flip_v) illegal_rotation();
  if (!is_quarter_turn(value)) return value;
  return value == cw90 || value == ccw270 ? ccw90 : cw90;
}

uint32_t Pixmap::get_pixel(uint64_t row, uint64_t col) const {
  // An empty image has a side of 0 in every view, so this also keeps null data_ from being read.
  if (row >= rows_ || col >= cols_) throw std::invalid_argument("Bogus row,col");
  const uint8_t* p = data_.get() + geometry().offset(row, col);
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

void Pixmap::set_rotation(Rotation value) {
  if (value > flip_v) illegal_rotation();
  // Taken from the stored sides, so views replace one another and do not add up: cw90 set twice is
  // still cw90.
  cols_ = is_quarter_turn(value) ? height_ : width_;
  rows_ = is_quarter_turn(value) ? width_ : height_;
  rotation_ = value;
}

void Pixmap::adopt(Raster raster, uint64_t w, uint64_t h) {
  clear();
  damaged = false;
  if (!raster) return;
  width_ = cols_ = w;
  height_ = rows_ = h;
  size_ = w * h;
  // Otherwise `raster` keeps its memory and frees it on leaving, so data_ stays null when size_ is
  // 0.
  if (size_ > 0) data_ = std::move(raster);
}

void Pixmap::clear() {
  data_.reset();
  width_ = cols_ = height_ = rows_ = size_ = 0;
  rotation_ = none;
}

bool Pixmap::fail() {
  clear();
  return false;
}

void Pixmap::fail_for_memory(std::string_view path, uint64_t bytes) {
  // The pixels go first, so their memory is free again before the message is built.
  fail();
  raise<std::runtime_error>(Fault::image_memory, {path, std::to_string(bytes)});
}

// Hashes in stored order, so the rotation does not affect the digest; the pixels must be adopted
// before the call.
void Pixmap::take_digest() { digest = digest_pixels(data_.get(), size_ * 3, &digest_time); }

}  // namespace jorv
