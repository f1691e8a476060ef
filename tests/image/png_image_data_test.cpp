// SPDX-License-Identifier: Apache-2.0
// The one-piece decode of common PNGs against libspng's streaming decode: the
// same pixels and the same verdict for every file, whichever of the two
// decodes the file's image data.
#include "image/png_image_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "image/pixel_digest.h"
#include "image/pixmap.h"
#include "image_fixtures.h"
#include "support/png_reference.h"

namespace jorv {
namespace {

using testing::raster_of;

// Hashes the finished reference pixels in one call, as a yardstick for digests that from_png() may
// take while rows are still arriving. The elapsed time has to be received but is not used.
Sha256Digest reference_digest(const std::string& rgb) {
  std::chrono::nanoseconds elapsed{0};
  return digest_pixels(reinterpret_cast<const uint8_t*>(rgb.data()), rgb.size(), &elapsed);
}
using testing::TempDir;

std::string big_endian32(uint32_t value) {
  std::string bytes(4, '\0');
  // PNG stores its integers with the most significant byte first: the shifts are 24, 16, 8 and 0,
  // so 700 becomes 00 00 02 BC.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

// A chunk with its CRC, or with `crc` in its place.
std::string chunk(const std::string& type, const std::string& data,
                  std::optional<uint32_t> crc = std::nullopt) {
  // The CRC covers the type and the data but not the length, and the length counts the data alone.
  const std::string body = type + data;
  const auto good = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return big_endian32(static_cast<uint32_t>(data.size())) + body +
         big_endian32(crc.value_or(static_cast<uint32_t>(good)));
}

std::string zlib_of(const std::string& bytes, int level = 6) {
  // compressBound() gives the worst-case size for the buffer. compress2() then replaces it with
  // the size really written, and the resize drops the unused tail.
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
  // A stream of 250 bytes gives chunks of 100, 100 and 50. An empty stream gives no chunk at all,
  // so an empty IDAT has to be made with chunk() directly.
  for (size_t at = 0; at < stream.size(); at += piece)
    out += chunk("IDAT", stream.substr(at, piece));
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";
const std::string kIend = chunk("IEND", "");

std::string header(const PngRows& rows) {
  // Index 0 is a filler. One channel is grey (0), two are grey and alpha (4), three are RGB (2)
  // and four are RGBA (6).
  constexpr char kColorType[5] = {0, 0, 4, 2, 6};  // by channels
  const char depth = static_cast<char>(8 * rows.sample_bytes);
  // The IHDR data is 13 bytes: two sides of 4, then depth, colour type, compression, filter and
  // interlace. The braces build the string from single characters, so its zero bytes are kept.
  return kSignature + chunk("IHDR", big_endian32(rows.width) + big_endian32(rows.height) +
                                        std::string{depth, kColorType[rows.channels], 0, 0, 0});
}

// Random filtered rows (any bytes are a valid filtered row) whose filter
// types take every value in turn.
std::string filtered_rows(const PngRows& rows, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes;
  for (uint32_t r = 0; r < rows.height; ++r) {
    // Each row starts with its filter type, which row_bytes() does not count. The lowest layout
    // has 7 rows, so all of 0 to 4 occur.
    bytes += static_cast<char>(r % 5);
    for (size_t i = 0; i < rows.row_bytes(); ++i) bytes += static_cast<char>(random());
  }
  return bytes;
}

// A false in_one_piece does not say that the file must fail to load; that verdict is taken from
// libspng.
struct Case {
  const char* name;
  std::string png;
  bool in_one_piece;  // whether the one-piece decoder takes the file
};

std::vector<Case> cases(const PngRows& rows) {
  const std::string head = header(rows), data = filtered_rows(rows, rows.channels);
  // Random bytes hardly compress, so even the smallest layout, 434 bytes of samples, spans several
  // chunks of 100.
  const std::string stream = zlib_of(data);
  std::string bad_filter = data;
  // A row takes row_bytes() + 1 bytes, so this is the filter type of the fourth row. Valid types
  // end at 4.
  bad_filter[3 * (rows.row_bytes() + 1)] = 5;
  std::string last_crc_bad = head + idats(stream);
  // The flip has to come before IEND is appended: here the last byte still belongs to the CRC of
  // the last IDAT.
  last_crc_bad.back() ^= 1;
  // Oddities outside the run of IDATs leave a file to the one-piece decoder; faults within it do
  // not. In the cut file a full IDAT takes 4 + 4 + 100 + 4 = 112 bytes, so 150 bytes end 30 data
  // bytes into the second.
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

// Every layout the one-piece decoder takes: grey, grey and alpha, RGB and
// RGBA, with one and with two bytes a sample.
const std::vector<PngRows> kLayouts = {
    {61, 17, 3, 1}, {29, 11, 4, 1}, {43, 13, 1, 1}, {37, 9, 2, 1},
    {23, 12, 3, 2}, {19, 10, 4, 2}, {31, 7, 1, 2},  {17, 14, 2, 2},
};

TEST(PngImageData, AgreesWithLibspngOnEveryFile) {
  TempDir dir;
  for (const PngRows& rows : kLayouts) {
    for (const Case& c : cases(rows)) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.channels) + " channels of " +
                   std::to_string(rows.sample_bytes) + " bytes");
      testing::write_file(dir.file("x.png"), c.png);
      Pixmap loaded;
      const std::optional<std::string> reference = libspng_rgb(c.png);
      EXPECT_EQ(loaded.from_png(dir.file("x.png"), kMaxTotalPixels, true), reference.has_value());
      // When libspng rejects the file, the expected raster is empty, so a failed load must not
      // leave pixels behind.
      EXPECT_EQ(raster_of(loaded), reference.value_or(""));
      if (reference) {
        EXPECT_EQ(loaded.digest, reference_digest(*reference));
      }

      // The decoder takes the file as writable bytes, so it gets a copy of the constant case.
      std::string png = c.png;
      // The buffer must hold the larger of the inflated rows and the RGB result. Grey 43 x 13
      // grows from 559 sample bytes to 1677, while two-byte RGBA 19 x 10 shrinks from 1520 to 570.
      std::vector<uint8_t> out(
          std::max(rows.inflated_bytes(), size_t{rows.width} * rows.height * 3));
      const bool one_piece = decode_png_image_data(
          {reinterpret_cast<uint8_t*>(png.data()), png.size()}, rows, out, nullptr);
      // Called directly because from_png() gives the same result whichever decoder did the work,
      // and so cannot show which one took the file.
      EXPECT_EQ(one_piece, c.in_one_piece);
      if (one_piece) {
        // Only the first width * height * 3 bytes are pixels; the buffer can be longer. A file
        // taken here but rejected by libspng would fail too, being compared with an empty string.
        EXPECT_EQ(std::string(out.begin(), out.begin() + rows.width * rows.height * 3),
                  reference.value_or(""));
      }
    }
  }
}

// Large enough for the digest to be taken on its own thread as rows come,
// both when the RGB rows are narrower than the inflated ones and wider.
TEST(PngImageData, LargeImagesHashRowsAsTheyCome) {
  TempDir dir;
  // Both give 700 * 600 * 3 = 1260000 bytes of RGB. An RGB row inflates to 2101 bytes with its
  // filter type and leaves 2100; a grey row inflates to 701 and widens to 2100.
  for (const PngRows& rows : {PngRows{700, 600, 3, 1}, PngRows{700, 600, 1, 1}}) {
    testing::write_file(dir.file("x.png"),
                        header(rows) + idats(zlib_of(filtered_rows(rows, 7)), 8192) + kIend);
    Pixmap loaded;
    const std::optional<std::string> reference = libspng_rgb(testing::read_file(dir.file("x.png")));
    // Stops the test before the reference is dereferenced.
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(loaded.from_png(dir.file("x.png"), kMaxTotalPixels, true));
    EXPECT_EQ(raster_of(loaded), *reference) << rows.channels;
    EXPECT_EQ(loaded.digest, reference_digest(*reference)) << rows.channels;
  }
}

TEST(PngImageData, TakesWholeByteSamplesWithoutPaletteOrInterlacing) {
  // Zero channels and zero bytes a sample mean the layout is not taken: here interlaced RGB, grey
  // of 4 or 1 bits, palette colour (type 3) and type 7, which PNG does not define.
  const std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned>> layouts = {
      // bit depth, colour type, interlace: channels, bytes a sample
      {8, 0, 0, 1, 1},  {8, 2, 0, 3, 1},  {8, 4, 0, 2, 1},  {8, 6, 0, 4, 1}, {16, 0, 0, 1, 2},
      {16, 2, 0, 3, 2}, {16, 4, 0, 2, 2}, {16, 6, 0, 4, 2}, {8, 2, 1, 0, 0}, {4, 0, 0, 0, 0},
      {1, 0, 0, 0, 0},  {8, 3, 0, 0, 0},  {8, 7, 0, 0, 0},
  };
  for (const auto& [depth, type, interlace, channels, sample_bytes] : layouts) {
    const PngRows rows = png_rows_for(5, 4, depth, type, interlace);
    EXPECT_EQ(rows.channels, channels) << depth << " " << type << " " << interlace;
    EXPECT_EQ(rows.sample_bytes, sample_bytes) << depth << " " << type << " " << interlace;
  }
}

}  // namespace
}  // namespace jorv
