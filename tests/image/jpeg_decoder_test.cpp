// SPDX-License-Identifier: Apache-2.0
// The libjpeg-turbo adapter: golden digests of every JPEG layout, the kinds
// it refuses, its limits, and that it never throws.
#include "image/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "support/jpeg_from_memory.h"

namespace jorv {
namespace {

using testing::decode_jpeg;
using testing::Decoded;
using testing::frame_header;
using testing::image_fixture;

// Each golden is 101 x 67 and is hashed as three bytes per pixel, 20301 bytes in all, whatever
// number of components the file stores.
TEST(JpegDecoder, GoldenDigestsOfEveryLayout) {
  const std::vector<testing::GoldenJpeg> goldens = testing::golden_jpegs();
  for (const auto& g : goldens) {
    const Decoded d = decode_jpeg(testing::read_file(image_fixture(g.file)));
    // Stops the test here on failure, because the digest below reads through this pointer.
    ASSERT_NE(d.pixels, nullptr) << g.file;
    EXPECT_EQ(d.width, 101) << g.file;
    EXPECT_EQ(d.height, 67) << g.file;
    EXPECT_EQ(d.components, g.components) << g.file;
    EXPECT_EQ(d.orientation, 0) << g.file;
    EXPECT_FALSE(d.damaged) << g.file;
    EXPECT_EQ(testing::sha256_hex(d.pixels.get(), 101 * 67 * 3), g.sha256) << g.file;
  }
}

TEST(JpegDecoder, GreyGivesThreeEqualBytes) {
  const Decoded d = decode_jpeg(testing::read_file(image_fixture("grey.jpg")));
  ASSERT_NE(d.pixels, nullptr);
  // Grey files also come out as three bytes per pixel, so pixel i starts at byte i * 3.
  for (int i = 0; i < d.width * d.height; ++i) {
    ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 1]) << i;
    ASSERT_EQ(d.pixels[i * 3], d.pixels[i * 3 + 2]) << i;
  }
}

TEST(JpegDecoder, RefusesOtherKindsAndDamagedFiles) {
  const std::string jpeg = testing::read_file(image_fixture("baseline_420.jpg"));
  // Offset just past the two marker bytes: the marker's code is at sof - 1, the segment length at
  // sof and sof + 1, then precision, height and width.
  const size_t sof = frame_header(jpeg);
  // The edits below index from sof, so a header that was not found would write outside the string.
  ASSERT_NE(sof, std::string::npos);
  std::string twelve_bit = jpeg, lossless = jpeg;
  twelve_bit[sof + 2] = 12;  // sample precision
  // Turns the frame marker into SOF3, the lossless Huffman frame, and leaves the rest of the file
  // as it was.
  lossless[sof - 1] = '\xc3';
  // The cut at sof + 10 keeps the frame size and component count but ends inside the first
  // component's entry.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"four components (CMYK)", testing::read_file(image_fixture("cmyk.jpg"))},
      {"12-bit samples", twelve_bit},
      {"lossless frame", lossless},
      {"a PNG file", testing::read_file(image_fixture("rgb8.png"))},
      {"cut before the scan", jpeg.substr(0, sof + 10)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(decode_jpeg(bytes).pixels, nullptr) << name;
  }
}

TEST(JpegDecoder, DataEndingEarlyDecodesAsIfTheImageEndedThere) {
  const std::string jpeg = testing::read_file(image_fixture("baseline_420.jpg"));
  const Decoded d = decode_jpeg(jpeg.substr(0, jpeg.size() * 2 / 3));
  ASSERT_NE(d.pixels, nullptr);
  EXPECT_EQ(d.width, 101);
  EXPECT_EQ(d.height, 67);
}

TEST(JpegDecoder, SidesAboveTheLimitAndImagesBeyondTheBudgetAreRefused) {
  const std::string jpeg = testing::read_file(image_fixture("grey.jpg"));
  const size_t sof = frame_header(jpeg);
  // Eight pixels wide, so that the file's bytes could carry the tallest frame.
  auto with_height = [&](int height) {
    std::string bytes = jpeg;
    // Height and width are big-endian 16-bit fields: 300 is stored as 1, 44. A height above 65535
    // would lose its upper bits here.
    bytes[sof + 3] = static_cast<char>(height >> 8);
    bytes[sof + 4] = static_cast<char>(height & 0xFF);
    bytes[sof + 5] = 0;
    bytes[sof + 6] = 8;
    return bytes;
  };
  const Decoded tallest = decode_jpeg(with_height(kMaxJpegSide));  // scan data runs out: filled in
  EXPECT_NE(tallest.pixels, nullptr);
  EXPECT_EQ(tallest.height, kMaxJpegSide);
  const Decoded too_tall = decode_jpeg(with_height(kMaxJpegSide + 1));
  EXPECT_EQ(too_tall.pixels, nullptr);
  // A refused frame still reports its declared height.
  EXPECT_EQ(too_tall.height, kMaxJpegSide + 1);

  // The budget is inclusive: 6767 pixels fit a budget of 6767 and are refused at 6766.
  EXPECT_NE(decode_jpeg(jpeg, 101 * 67).pixels, nullptr);
  const Decoded over = decode_jpeg(jpeg, 101 * 67 - 1);
  EXPECT_EQ(over.pixels, nullptr);
  EXPECT_EQ(over.width, 101);  // the frame size tells the caller why
  EXPECT_EQ(over.height, 67);
}

TEST(JpegDecoder, AbsentSourceOrOutputPlaceGivesNothing) {
  const std::string jpeg = testing::read_file(image_fixture("grey.jpg"));
  const auto* bytes = reinterpret_cast<const uint8_t*>(jpeg.data());
  int w, h, c, o;
  // The length is not zero, so the null source is what is tested, not an empty input.
  EXPECT_EQ(decompress_jpeg_image_from_memory(nullptr, 10, &w, &h, &c, &o, kMaxTotalPixels),
            nullptr);
  // The bytes are a whole JPEG that decodes elsewhere in these tests, which leaves the null output
  // place as the reason for refusal.
  EXPECT_EQ(
      decompress_jpeg_image_from_memory(bytes, jpeg.size(), nullptr, &h, &c, &o, kMaxTotalPixels),
      nullptr);
  EXPECT_EQ(
      decompress_jpeg_image_from_memory(bytes, jpeg.size(), &w, &h, &c, nullptr, kMaxTotalPixels),
      nullptr);
}

}  // namespace
}  // namespace jorv
