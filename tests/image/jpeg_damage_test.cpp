// SPDX-License-Identifier: Apache-2.0
// Damaged JPEG data still decodes as before but is reported as damaged, and
// only scan data and tables, never padding, let a file declare a large frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harvest/harvest_support.h"
#include "image/jpeg_coded_bytes.h"
#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::decode_jpeg;
using testing::image_fixture;
using testing::segment;

std::string bytes_of(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values) bytes += static_cast<char>(v);
  return bytes;
}

// Offset of the first byte of entropy-coded data in `jpeg`.
size_t scan_data(const std::string& jpeg) {
  const size_t sos = jpeg.find("\xff\xda");
  return sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
}

// `jpeg` with `bytes` written over its scan data halfway through.
std::string overwritten_mid_scan(const std::string& jpeg, const std::string& bytes) {
  const size_t at = scan_data(jpeg) + (jpeg.size() - scan_data(jpeg)) / 2;
  return jpeg.substr(0, at) + bytes + jpeg.substr(at + bytes.size());
}

struct Damaged {
  const char* name;
  std::string bytes;
};

std::vector<Damaged> damaged_files() {
  const std::string baseline = testing::read_file(image_fixture("baseline_420.jpg"));
  const std::string progressive = testing::read_file(image_fixture("progressive_420.jpg"));
  return {
      {"cut short", baseline.substr(0, baseline.size() * 2 / 3)},
      {"progressive cut short", progressive.substr(0, progressive.size() * 2 / 3)},
      // 48 one bits: no Huffman code is that long.
      {"bad Huffman code",
       overwritten_mid_scan(baseline, bytes_of({0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}))},
      {"marker inside the scan", overwritten_mid_scan(baseline, "\xff\xd3")},
      {"extraneous bytes", overwritten_mid_scan(baseline, std::string(24, '\xfe'))},
  };
}

TEST(JpegDamage, DamagedDataDecodesAndIsReported) {
  for (const auto& [name, bytes] : damaged_files()) {
    const auto d = decode_jpeg(bytes);
    EXPECT_NE(d.pixels, nullptr) << name;
    EXPECT_TRUE(d.damaged) << name;
  }
  for (const auto& g : testing::golden_jpegs()) {
    EXPECT_FALSE(decode_jpeg(testing::read_file(image_fixture(g.file))).damaged) << g.file;
  }
}

// The program names the file in one warning line and still derives keys:
// the same as the library derives in this process.
TEST(JpegDamage, ProgramWarnsOnceAndNamesTheFile) {
  testing::TempDir dir;
  for (const auto& [name, bytes] : damaged_files()) {
    const std::string path = dir.file("damaged.jpg");
    testing::write_file(path, bytes);
    const auto r = testing::run_tessaret({"-p", "123456", "-o", "2", "-s", "0:2h", path});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out.size(), 2u * 65) << name;
    const std::string warning =
        "Warning: " + path +
        ": damaged JPEG data; its keys differ from those of an undamaged copy.\n";
    EXPECT_EQ(r.err.find(warning), 0u) << name << "\n" << r.err;
    EXPECT_EQ(r.err.find("Warning", 1), std::string::npos) << name << "\n" << r.err;
  }
}

// SOI, a comment, a quantization table, a scan header, scan data with a
// stuffed byte and a restart marker, the end of the image, and trailing bytes.
TEST(JpegCodedBytes, CountsScanDataAndTablesOnly) {
  const std::string file = bytes_of({0xFF, 0xD8}) + segment(0xFE, std::string(1000, 'c')) +
                           segment(0xDB, std::string(65, 'q')) + segment(0xDA, "0123456789") +
                           "ab" + bytes_of({0xFF, 0x00}) + "cd" + bytes_of({0xFF, 0xD0}) + "e" +
                           bytes_of({0xFF, 0xD9}) + std::string(500, 'x');
  const uint64_t table = 2 + 2 + 65, data = 9;
  JpegCodedBytes whole;
  whole.feed(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  EXPECT_EQ(whole.count(), table + data);
  EXPECT_TRUE(whole.ended());
  JpegCodedBytes piecewise;  // pieces may end anywhere, even between 0xFF and its code
  for (const char c : file) piecewise.feed(reinterpret_cast<const uint8_t*>(&c), 1);
  EXPECT_EQ(piecewise.count(), whole.count());
}

// A grey 8192 x 8192 frame, a few bytes of scan, and three comments that
// together exceed 8192 * 8192 / 512 bytes: the file is big enough for the
// frame, its coded data is not.
std::string comment_padded(const std::string& jpeg, uint16_t side) {
  std::string lying = jpeg;
  const size_t at = testing::frame_header(jpeg);
  for (const size_t i : {at + 3, at + 5}) {
    lying[i] = static_cast<char>(side >> 8);
    lying[i + 1] = static_cast<char>(side & 0xFF);
  }
  lying = lying.substr(0, scan_data(lying) + 40);
  for (int i = 0; i < 3; ++i)
    lying = testing::insert_after_start(lying, segment(0xFE, std::string(65533, ' ')));
  return lying;
}

TEST(JpegCodedBytes, PaddingCannotBuyALargeFrame) {
  const std::string grey = testing::read_file(image_fixture("grey.jpg"));
  const std::string padded = comment_padded(grey, 8192);
  ASSERT_GE(padded.size() * 512, 8192u * 8192u);
  const auto refused = decode_jpeg(padded);
  EXPECT_EQ(refused.pixels, nullptr);
  EXPECT_EQ(refused.width, 8192);
  EXPECT_NE(decode_jpeg(comment_padded(grey, 64)).pixels, nullptr);  // a frame its data can fill

  testing::TempDir dir;  // the program reads the file in pieces
  testing::write_file(dir.file("padded.jpg"), padded);
  const auto r = testing::run_tessaret({"-p", "123456", dir.file("padded.jpg")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing::exception_line(r.err), "Exception: No file loaded.");
}

}  // namespace
}  // namespace jorv
