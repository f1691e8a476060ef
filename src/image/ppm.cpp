// SPDX-License-Identifier: Apache-2.0
// Binary PPM reader: magic "P6", maximum sample value 255.
#include <chrono>
#include <fstream>
#include <istream>
#include <limits>
#include <optional>

#include "image/pixmap.h"
#include "image/read_share.h"

namespace jorv {
namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips whitespace and any number of comments ("#" up to and including the
// next line feed, or to the end of the file).
void skip_blanks_and_comments(std::istream& in) {
  for (;;) {
    while (is_space(in.peek())) in.get();
    if (in.peek() != '#') return;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
}

// True when the token starting at the first non-whitespace byte is "P6".
bool read_magic(std::istream& in) {
  while (is_space(in.peek())) in.get();
  const bool magic = in.get() == 'P' && in.get() == '6';
  return magic && (in.peek() == std::istream::traits_type::eof() || is_space(in.peek()));
}

// A decimal number of digits only; nothing when there is none or it overflows.
std::optional<uint64_t> read_number(std::istream& in) {
  if (!is_digit(in.peek())) return std::nullopt;
  uint64_t value = 0;
  while (is_digit(in.peek())) {
    const uint64_t digit = static_cast<uint64_t>(in.get() - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct PpmHeader {
  uint64_t width = 0;
  uint64_t height = 0;
  // Where the raster starts as the format defines it, one white-space byte
  // after the maximum value; none when no white space follows it.
  std::optional<std::streampos> standard_raster;
};

std::optional<PpmHeader> read_header(std::istream& in) {
  if (!read_magic(in)) return std::nullopt;
  skip_blanks_and_comments(in);
  const auto width = read_number(in);
  skip_blanks_and_comments(in);
  const auto height = read_number(in);
  skip_blanks_and_comments(in);
  const auto max_value = read_number(in);
  if (!width || !height || max_value != 255u) return std::nullopt;
  std::optional<std::streampos> standard_raster;
  if (is_space(in.peek())) standard_raster = in.tellg() + std::streamoff{1};
  skip_blanks_and_comments(in);
  return PpmHeader{*width, *height, standard_raster};
}

// Bytes from the current position to the end, or nothing if unknown.
std::optional<uint64_t> bytes_left(std::istream& in) {
  if (in.eof()) return 0;
  const auto here = in.tellg();
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  in.seekg(here);
  if (here < 0 || end < here || !in) return std::nullopt;
  return static_cast<uint64_t>(end - here);
}

// Places `in` at the raster. Keys of files read so far depend on where their
// raster was taken, so that reading never changes: the raster starts after
// every white-space byte and comment that follows the maximum value, when
// the rest of the file holds it. Only a file too short for that reading
// (its first raster bytes look like white space or "#") is read as the
// format defines it, from one byte after the maximum value. False when the
// file is too short for either.
bool seek_raster(std::istream& in, std::optional<std::streampos> standard, uint64_t raster_bytes) {
  const auto available = bytes_left(in);
  if (available && *available >= raster_bytes) return true;
  if (!standard) return false;
  in.clear();
  in.seekg(*standard);
  const auto from_standard = bytes_left(in);
  return from_standard && *from_standard >= raster_bytes;
}

}  // namespace

bool Pixmap::from_ppm(std::string_view path, uint64_t max_pixels, bool with_digest) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return fail();
  const auto start = std::chrono::steady_clock::now();
  const auto header = read_header(in);
  if (!header) return fail();
  const uint64_t w = header->width, h = header->height;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (w != 0 && h > kMax / 3 / w) return fail();
  const uint64_t raster_bytes = w * h * 3;
  // The raster must be in the file before it is allocated: a small file
  // that declares a huge image fails here, not in the allocator.
  if (!seek_raster(in, header->standard_raster, raster_bytes)) return fail();
  check_pixel_budget(w, h, max_pixels);
  if (share) share->hold_memory(raster_bytes);
  Raster raster = allocate_raster(raster_bytes);
  in.read(reinterpret_cast<char*>(raster.get()), static_cast<std::streamsize>(raster_bytes));
  if (static_cast<uint64_t>(in.gcount()) != raster_bytes) return fail();
  adopt(std::move(raster), w, h);
  decode_time = std::chrono::steady_clock::now() - start;
  if (with_digest) take_digest();
  return true;
}

}  // namespace jorv
