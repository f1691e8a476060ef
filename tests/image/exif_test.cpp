// SPDX-License-Identifier: Apache-2.0
// The EXIF orientation reader, through the decoder: which segments count,
// both byte orders, and the malformed segments that fail the decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"

namespace jorv {
namespace {

using namespace std::string_literals;
using testing::app1;
using testing::Exif;
using testing::exif_orientation_segment;
using testing::exif_payload;
using testing::IfdEntry;

// EXIF segments, well-formed and broken, are spliced into a JPEG fixture, and the decoder must
// report the expected orientation or fail. The two helpers build a segment from a list of
// directory entries or from a valid one with a single change. Each table row then names what goes
// before and after the frame header. Rows that decode must also yield the pixels of the unaltered
// file, so the orientation is reported but not applied. The failure mark is -1 because an
// orientation can be any 16-bit value.
constexpr int kFails = -1;

struct ExifCase {
  const char* name;
  std::string before_frame;  // segments after the start of image
  std::string after_frame;   // segments after the frame header
  int orientation;           // or kFails
};

// Fields left out of an entry keep their defaults: tag 0x0112, type 3, count 1. An empty list
// gives a well-formed directory of no entries.
std::string with_ifd(std::vector<IfdEntry> entries, bool big_endian = true) {
  Exif e;
  e.big_endian = big_endian;
  e.entries = std::move(entries);
  return app1(exif_payload(e));
}

// Starts from a valid orientation 6, so that a failure can only come from what `change` altered.
// Being a plain function pointer, it accepts only lambdas without captures.
std::string with(void (*change)(Exif&)) {
  Exif e;
  e.entries = {IfdEntry{.value = 6}};
  change(e);
  return app1(exif_payload(e));
}

TEST(ExifOrientation, ReportedOrFailingByTheSegments) {
  // The byte sequences of the two forms of orientation 6, written out.
  const std::string big_endian_6 =
      "Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"s;
  // Written by hand so that the reader is also tested without ExifWriter. The `s` suffix keeps the
  // embedded zero bytes, at the first of which a plain literal would end.
  const std::string little_endian_6 =
      "Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"s;
  const std::string xmp = app1("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s);
  // Offsets count from the byte-order mark, whose header takes 8 bytes: offset 20 leaves 12 filler
  // bytes, offset 7 points into the header, and 0x0fa0 is 4000, far past the end. A sound segment
  // after the frame header is ignored, but a malformed one there still fails the decode.
  const std::vector<ExifCase> cases = {
      {"no APP1 segment", "", "", 0},
      {"XMP packet", xmp, "", 0},
      {"big-endian 6", app1(big_endian_6), "", 6},
      {"little-endian 6", app1(little_endian_6), "", 6},
      {"big-endian 8", exif_orientation_segment(8, true), "", 8},
      {"little-endian 3", exif_orientation_segment(3, false), "", 3},
      {"out of range 9, no range check", exif_orientation_segment(9), "", 9},
      {"out of range 65535", exif_orientation_segment(65535, false), "", 65535},
      {"after other entries",
       with_ifd({{.tag = 0x010F, .type = 2, .count = 4}, {.tag = 0x0112, .value = 6}}, false), "",
       6},
      {"entry of type 4 passed over", with_ifd({{.type = 4, .value = 6}}), "", 0},
      {"entry with count 2 passed over", with_ifd({{.count = 2, .value = 6}}), "", 0},
      {"no Orientation entry", with_ifd({{.tag = 0x0110, .value = 6}}), "", 0},
      {"IFD0 at offset 20 skips 12 bytes", with([](Exif& e) { e.first_ifd = 20; }), "", 6},
      {"bytes after the directory skipped", with([](Exif& e) { e.tail.assign(300, '\xff'); }), "",
       6},
      {"second segment replaces the first",
       exif_orientation_segment(6) + exif_orientation_segment(8, false), "", 8},
      {"later segment without the entry keeps the value",
       exif_orientation_segment(6) + with_ifd({}) + xmp, "", 6},
      {"segment after the frame header changes nothing", exif_orientation_segment(6),
       exif_orientation_segment(8), 6},
      {"byte-order mark MI", with([](Exif& e) { e.mark = 0x4D49; }), "", kFails},
      {"magic 43", with([](Exif& e) { e.magic = 43; }), "", kFails},
      {"IFD0 offset 7", with([](Exif& e) { e.first_ifd = 7; }), "", kFails},
      {"malformed after the frame header", "", with([](Exif& e) { e.magic = 43; }), kFails},
      // Segments too short for what is read from them: never read past the end.
      {"empty APP1", app1(""), "", kFails},
      {"length below 8", app1("Exif"), "", kFails},
      {"ends inside the TIFF header", app1("Exif\0\0MM\0\x2a\0\0"s), "", kFails},
      {"IFD0 beyond the segment", app1("Exif\0\0MM\0\x2a\0\0\x0f\xa0\0\x01\x01\x12"s), "", kFails},
      {"more entries than the segment holds",
       with([](Exif& e) { e.entries = {{.tag = 0x0110}}, e.entry_count = 3; }), "", kFails},
  };
  const std::string jpeg = testing::read_file(testing::image_fixture("baseline_444.jpg"));
  const std::string plain_digest = [&] {
    const auto d = testing::decode_jpeg(jpeg);
    return testing::sha256_hex(d.pixels.get(), 101 * 67 * 3);
  }();
  for (const auto& c : cases) {
    // The second insertion searches the already altered file, since the first has moved the frame
    // header.
    std::string file = testing::insert_after_start(jpeg, c.before_frame);
    file = testing::insert_after_frame_header(file, c.after_frame);
    const auto d = testing::decode_jpeg(file);
    if (c.orientation == kFails) {
      EXPECT_EQ(d.pixels, nullptr) << c.name;
      continue;
    }
    // Stops the test here, because the digest below reads 101 * 67 * 3 = 20301 bytes through this
    // pointer.
    ASSERT_NE(d.pixels, nullptr) << c.name;
    EXPECT_EQ(d.orientation, c.orientation) << c.name;
    EXPECT_EQ(testing::sha256_hex(d.pixels.get(), 101 * 67 * 3), plain_digest) << c.name;
  }
}

}  // namespace
}  // namespace jorv
