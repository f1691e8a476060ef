// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the image tests: committed fixtures and pixel digests.
#pragma once

#include <cryptopp/sha.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypt/encoding.h"
#include "image/jpeg_decoder.h"
#include "image/pixmap.h"
#include "support/jpeg_from_memory.h"
#include "support/process.h"

namespace jorv::testing {

// Path of a file made by tests/fixtures/image/make_fixtures.py.
inline std::string image_fixture(const std::string& name) {
  return std::string(TESSARET_FIXTURES) + "/image/" + name;
}

inline std::string sha256_hex(const uint8_t* bytes, uint64_t size) {
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, bytes, size);
  return to_hex_string(digest, digest + sizeof digest);
}

// The stored pixels of `p` as bytes, empty when it holds none.
inline std::string raster_of(const Pixmap& p) {
  if (!p.data()) return {};
  return std::string(reinterpret_cast<const char*>(p.data()), p.size() * 3);
}

// The raster of a binary PPM with a plain "P6\nW H\n255\n" header.
inline std::string ppm_raster(const std::string& ppm) {
  size_t pos = 0;
  for (int lines = 0; lines < 3; ++lines) pos = ppm.find('\n', pos) + 1;
  return ppm.substr(pos);
}

// ---- JPEG files and their EXIF segments ----

struct Decoded {
  std::unique_ptr<uint8_t[]> pixels;
  int width = 0;
  int height = 0;
  int components = 0;
  int orientation = -1;
  bool damaged = false;
};

// Runs the JPEG adapter on the bytes of a file.
inline Decoded decode_jpeg(const std::string& file, uint64_t max_pixels = kMaxTotalPixels) {
  Decoded d;
  d.pixels = decompress_jpeg_image_from_memory(reinterpret_cast<const uint8_t*>(file.data()),
                                               file.size(), &d.width, &d.height, &d.components,
                                               &d.orientation, max_pixels, &d.damaged);
  return d;
}

// A committed JPEG of 101 x 67 pixels and the SHA-256 digest of its pixels.
struct GoldenJpeg {
  const char* file;
  int components;
  std::string sha256;
};

// Keys are derived from these exact bytes. Each digest was taken from djpeg
// (integer DCT, interpolated chroma, RGB output) when the fixtures were made;
// a change of library or setting that alters one decoded byte fails the tests
// that use them.
inline std::vector<GoldenJpeg> golden_jpegs() {
  const std::string k420 = "a61d08a4e3cc7576546732cab01dd68d77b711fca2634a9af12e79cab95cfc68";
  return {
      {"baseline_444.jpg", 3, "854b0048dfdd4064a7176ff7b31f4bdc58d32f6c77d40f6eaf30871e10843408"},
      {"baseline_422.jpg", 3, "b71448dd5e868592f2bda9db35e21775a37c0b8b8b030f5a17fa9dd9fa03292e"},
      {"baseline_440.jpg", 3, "dc94c7511492d192590ba67928eecc602f29aac0eee4ce717887d7ed0f1f8624"},
      {"grey.jpg", 1, "c1577a3354df2dc34ec99e10884466db96de42fa5c8cf029b319c8dcb9a31e00"},
      {"progressive_unrefined.jpg", 3,
       "082471a26412208ff43df9ba4acc7855d066606a3dfa0cf0d886f25cce0f812b"},
      // The same coefficients under other codings decode to the same bytes.
      {"baseline_420.jpg", 3, k420},
      {"restart_420.jpg", 3, k420},
      {"progressive_420.jpg", 3, k420},
      {"arithmetic_420.jpg", 3, k420},
      {"extended_420.jpg", 3, k420},
  };
}

// Offset of the first byte after the frame marker (0xFF 0xC0 .. 0xC3), or npos.
inline size_t frame_header(const std::string& jpeg) {
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    const auto marker = static_cast<uint8_t>(jpeg[i + 1]);
    if (jpeg[i] == '\xff' && marker >= 0xC0 && marker <= 0xC3) return i + 2;
  }
  return std::string::npos;
}

// `jpeg` with `segment` inserted right after the start-of-image marker.
inline std::string insert_after_start(const std::string& jpeg, const std::string& segment) {
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// `jpeg` with `segment` inserted right after the frame header segment.
inline std::string insert_after_frame_header(const std::string& jpeg, const std::string& segment) {
  const size_t at = frame_header(jpeg);
  const size_t end =
      at + (static_cast<uint8_t>(jpeg[at]) << 8 | static_cast<uint8_t>(jpeg[at + 1]));
  return jpeg.substr(0, end) + segment + jpeg.substr(end);
}

// A marker segment: 0xFF, `marker`, big-endian length, `payload`.
inline std::string segment(uint8_t marker, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

inline std::string app1(const std::string& payload) { return segment(0xE1, payload); }

struct IfdEntry {
  uint16_t tag = 0x0112;
  uint16_t type = 3;
  uint32_t count = 1;
  uint16_t value = 0;  // first two bytes of the value field
};

// The parts of an EXIF segment's payload; defaults make a well-formed one.
struct Exif {
  bool big_endian = true;
  std::optional<uint16_t> mark;  // default: the mark of the byte order
  uint16_t magic = 42;
  uint32_t first_ifd = 8;
  std::vector<IfdEntry> entries;
  std::optional<uint16_t> entry_count;  // default: entries.size()
  std::string tail;                     // bytes after the directory
};

class ExifWriter {
 public:
  explicit ExifWriter(bool big_endian) : big_(big_endian) {}
  void u16(uint16_t v) {
    put(big_ ? v >> 8 : v & 0xFF);
    put(big_ ? v & 0xFF : v >> 8);
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(big_ ? v >> 16 : v & 0xFFFF));
    u16(static_cast<uint16_t>(big_ ? v & 0xFFFF : v >> 16));
  }
  void put(unsigned byte) { bytes.push_back(static_cast<char>(byte)); }
  std::string bytes;

 private:
  bool big_;
};

inline std::string exif_payload(const Exif& e) {
  ExifWriter w(e.big_endian);
  w.bytes.assign("Exif\0\0", 6);
  const uint16_t mark = e.mark.value_or(e.big_endian ? 0x4D4D : 0x4949);
  w.put(mark >> 8);
  w.put(mark & 0xFF);
  w.u16(e.magic);
  w.u32(e.first_ifd);
  if (e.first_ifd > 8) w.bytes.append(e.first_ifd - 8, '\x55');
  w.u16(e.entry_count.value_or(static_cast<uint16_t>(e.entries.size())));
  for (const IfdEntry& entry : e.entries) {
    w.u16(entry.tag);
    w.u16(entry.type);
    w.u32(entry.count);
    w.u16(entry.value);
    w.u16(0);
  }
  return w.bytes + e.tail;
}

// An EXIF segment whose IFD0 holds only an Orientation entry.
inline std::string exif_orientation_segment(uint16_t value, bool big_endian = true) {
  Exif e;
  e.big_endian = big_endian;
  e.entries = {IfdEntry{.value = value}};
  return app1(exif_payload(e));
}

}  // namespace jorv::testing
