// The one-piece decode of common PNGs against libspng's streaming decode: the
// same pixels and the same verdict for every file, whichever of the two
// decodes the file's image data.
#include "image/png_image_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/pixel_digest.h"
#include "image/pixmap.h"
#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::raster_of;
using testing::TempDir;

std::string big_endian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

// A chunk with its CRC, or with `crc` in its place.
std::string chunk(const std::string& type, const std::string& data,
                  std::optional<uint32_t> crc = std::nullopt) {
  const std::string body = type + data;
  const auto good = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return big_endian32(static_cast<uint32_t>(data.size())) + body +
         big_endian32(crc.value_or(static_cast<uint32_t>(good)));
}

std::string zlib_of(const std::string& bytes, int level = 6) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level);
  out.resize(size);
  return out;
}

// `stream` cut into IDAT chunks of at most `piece` bytes.
std::string idats(const std::string& stream, size_t piece = 100) {
  std::string out;
  for (size_t at = 0; at < stream.size(); at += piece)
    out += chunk("IDAT", stream.substr(at, piece));
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";
const std::string kIend = chunk("IEND", "");

std::string header(const PngRows& rows) {
  const char color_type = rows.channels == 4 ? 6 : 2;
  return kSignature + chunk("IHDR", big_endian32(rows.width) + big_endian32(rows.height) +
                                        std::string{8, color_type, 0, 0, 0});
}

// Random filtered rows (any bytes are a valid filtered row) whose filter
// types take every value in turn.
std::string filtered_rows(const PngRows& rows, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (uint32_t r = 0; r < rows.height; ++r) {
    bytes += static_cast<char>(r % 5);
    for (size_t i = 0; i < rows.row_bytes(); ++i) bytes += static_cast<char>(random());
  }
  return bytes;
}

struct Case {
  const char* name;
  std::string png;
  bool in_one_piece;  // whether the one-piece decoder takes the file
};

std::vector<Case> cases(const PngRows& rows) {
  const std::string head = header(rows), data = filtered_rows(rows, rows.channels);
  const std::string stream = zlib_of(data);
  std::string bad_filter = data;
  bad_filter[3 * (rows.row_bytes() + 1)] = 5;
  std::string last_crc_bad = head + idats(stream);
  last_crc_bad.back() ^= 1;
  return {
      {"in many chunks", head + idats(stream) + kIend, true},
      {"in one chunk", head + chunk("IDAT", stream) + kIend, true},
      {"stored, not compressed", head + idats(zlib_of(data, 0), 4000) + kIend, true},
      {"an empty IDAT among them",
       head + chunk("IDAT", stream.substr(0, 50)) + chunk("IDAT", "") +
           chunk("IDAT", stream.substr(50)) + kIend,
       true},
      {"text before", head + chunk("tEXt", std::string("k\0v", 3)) + idats(stream) + kIend, true},
      {"no IEND", head + idats(stream), true},
      {"garbage after", head + idats(stream) + "garbage", true},
      {"a bad CRC after", head + idats(stream) + chunk("IEND", "", 0), true},
      {"bad CRC on the last IDAT", last_crc_bad + kIend, false},
      {"bad CRC on the first IDAT",
       head + chunk("IDAT", stream.substr(0, 100), 0) + idats(stream.substr(100)) + kIend, false},
      {"no checksum", head + idats(stream.substr(0, stream.size() - 4)) + kIend, false},
      {"bad checksum", head + idats(stream.substr(0, stream.size() - 4) + "\0\0\0\0") + kIend,
       false},
      {"more rows than the image", head + idats(zlib_of(data + std::string(40, '\0'))) + kIend,
       false},
      {"bytes after the stream", head + idats(stream + "junk") + kIend, false},
      {"an IDAT after the stream", head + idats(stream) + chunk("IDAT", "junk") + kIend, false},
      {"a chunk among the IDATs",
       head + chunk("IDAT", stream.substr(0, 50)) + chunk("tEXt", std::string("k\0v", 3)) +
           chunk("IDAT", stream.substr(50)) + kIend,
       false},
      {"too few rows", head + idats(zlib_of(data.substr(0, data.size() - 10))) + kIend, false},
      {"an unknown filter type", head + idats(zlib_of(bad_filter)) + kIend, false},
      {"cut in an IDAT", (head + idats(stream)).substr(0, head.size() + 150), false},
  };
}

TEST(PngImageData, AgreesWithLibspngOnEveryFile) {
  TempDir dir;
  for (const PngRows& rows : {PngRows{61, 17, 3}, PngRows{29, 11, 4}}) {
    for (const Case& c : cases(rows)) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.channels) + " channels");
      testing::write_file(dir.file("x.png"), c.png);
      Pixmap streamed, loaded;
      const bool streamed_ok = streamed.from_png(dir.file("x.png"), kMaxTotalPixels, false, false);
      EXPECT_EQ(loaded.from_png(dir.file("x.png"), kMaxTotalPixels, true), streamed_ok);
      EXPECT_EQ(raster_of(loaded), raster_of(streamed));
      if (streamed_ok) {
        EXPECT_EQ(loaded.digest,
                  digest_pixels(streamed.data.get(), streamed.size * 3, &streamed.digest_time));
      }

      std::string png = c.png;
      std::vector<uint8_t> out(rows.inflated_bytes());
      const bool one_piece = decode_png_image_data(
          {reinterpret_cast<uint8_t*>(png.data()), png.size()}, rows, out.data(), nullptr);
      EXPECT_EQ(one_piece, c.in_one_piece);
      if (one_piece) {
        EXPECT_EQ(std::string(out.begin(), out.begin() + rows.width * rows.height * 3),
                  raster_of(streamed));
      }
    }
  }
}

// Large enough for the digest to be taken on its own thread as rows come.
TEST(PngImageData, LargeImageHashesRowsAsTheyCome) {
  const PngRows rows{700, 600, 3};
  TempDir dir;
  testing::write_file(dir.file("x.png"),
                      header(rows) + idats(zlib_of(filtered_rows(rows, 7)), 8192) + kIend);
  Pixmap streamed, loaded;
  ASSERT_TRUE(streamed.from_png(dir.file("x.png"), kMaxTotalPixels, false, false));
  ASSERT_TRUE(loaded.from_png(dir.file("x.png"), kMaxTotalPixels, true));
  EXPECT_EQ(raster_of(loaded), raster_of(streamed));
  EXPECT_EQ(loaded.digest,
            digest_pixels(streamed.data.get(), streamed.size * 3, &streamed.digest_time));
}

TEST(PngImageData, TakesOnlyEightBitRgbAndRgbaWithoutInterlacing) {
  EXPECT_EQ(png_rows_for(5, 4, 8, 2, 0).channels, 3u);
  EXPECT_EQ(png_rows_for(5, 4, 8, 6, 0).channels, 4u);
  for (const auto& [depth, type, interlace] : std::vector<std::tuple<unsigned, unsigned, unsigned>>{
           {8, 2, 1}, {16, 2, 0}, {8, 0, 0}, {8, 3, 0}, {8, 4, 0}, {16, 6, 0}}) {
    EXPECT_EQ(png_rows_for(5, 4, depth, type, interlace).channels, 0u)
        << depth << " " << type << " " << interlace;
  }
}

}  // namespace
}  // namespace jorv
