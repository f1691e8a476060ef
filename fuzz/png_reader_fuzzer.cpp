// SPDX-License-Identifier: Apache-2.0
// The PNG reader over libspng, with its size and chunk limits, and its
// one-piece decode of common images checked against libspng's own. libspng
// is not instrumented, so the fuzzer cannot steer inside it; to keep
// mutations from dying at the first checksum, every whole chunk gets its CRC
// recomputed before the file is written. The reader takes a path, so each
// input is written to a scratch file; it may refuse an image beyond the pixel
// budget by an exception.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "image_check.h"
#include "support/png_reference.h"

namespace {

uint32_t big_endian32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Chunks after the 8-byte signature: length (4), type (4), data, CRC (4).
void fix_chunk_crcs(std::string& png) {
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint64_t length = big_endian32(png.data() + at);
    if (length > png.size() - at - 12) return;
    const auto* body = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    const auto crc = static_cast<uint32_t>(crc32(0, body, static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string png(jorv::fuzz::as_text(data, size));
  fix_chunk_crcs(png);
  const std::string path = jorv::fuzz::scratch_file("input.png", png);
  // Common images are decoded in one piece, others row by row: an image the
  // reader takes must be one libspng decodes in one call, to the same pixels.
  jorv::Pixmap image;
  bool loaded = false;
  try {
    loaded = image.from_png(path);
  } catch (const std::exception&) {
    return 0;
  }
  jorv::fuzz::check_image(image, loaded);
  if (!loaded) return 0;
  const std::optional<std::string> reference = jorv::libspng_rgb(png);
  if (!reference || reference->size() != image.size() * 3 ||
      std::memcmp(image.data(), reference->data(), reference->size()) != 0) {
    std::abort();
  }
  return 0;
}
