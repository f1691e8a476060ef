// SPDX-License-Identifier: Apache-2.0
// A JPEG file may not declare more pixels than its bytes could carry: a few
// hundred bytes that claim 32768 x 32768 pixels are refused before any raster
// is allocated, while files cut short within reason still decode.
#include <gtest/gtest.h>

#include <string>

#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::decode_jpeg;
using testing::image_fixture;

// Offset of the first byte after a Huffman or arithmetic frame marker.
size_t frame_header(const std::string& jpeg) {
  for (const char* marker : {"\xff\xc0", "\xff\xc2", "\xff\xc9"}) {
    const size_t at = jpeg.find(marker);
    if (at != std::string::npos) return at + 2;
  }
  ADD_FAILURE() << "no frame header";
  return 0;
}

// `jpeg` with its frame header declaring `width` x `height` pixels, cut
// `scan_bytes` bytes into its first scan.
std::string declaring(const std::string& jpeg, uint16_t width, uint16_t height, size_t scan_bytes) {
  std::string lying = jpeg;
  const size_t at = frame_header(jpeg);  // length(2), precision(1), height, width
  lying[at + 3] = static_cast<char>(height >> 8);
  lying[at + 4] = static_cast<char>(height & 0xFF);
  lying[at + 5] = static_cast<char>(width >> 8);
  lying[at + 6] = static_cast<char>(width & 0xFF);
  return lying.substr(0, lying.find("\xff\xda") + scan_bytes);
}

TEST(JpegSizeBound, FewBytesDeclaringHugeFramesAreRefused) {
  for (const char* name : {"baseline_420.jpg", "progressive_420.jpg", "arithmetic_420.jpg"}) {
    const std::string jpeg = testing::read_file(image_fixture(name));
    const auto huge = decode_jpeg(declaring(jpeg, 32768, 32768, 40));
    EXPECT_EQ(huge.pixels, nullptr) << name;
    EXPECT_EQ(huge.width, 32768) << name;  // still reported, for the pixel budget
    // The same few bytes declaring a frame they could fill still decode.
    const std::string small = declaring(jpeg, 64, 64, 40);
    EXPECT_LE(64u * 64u, 512 * small.size());
    EXPECT_NE(decode_jpeg(small).pixels, nullptr) << name;
  }
}

}  // namespace
}  // namespace jorv
