// SPDX-License-Identifier: Apache-2.0

#include "image/exif.h"

#include <jerror.h>

#include <cstdlib>

namespace jorv {
namespace {

constexpr uint16_t kBigEndianMark = 0x4D4D;     // "MM"
constexpr uint16_t kLittleEndianMark = 0x4949;  // "II"
constexpr uint16_t kTiffMagic = 42;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr uint32_t kFirstIfdMinimum = 8;  // IFD0 cannot start inside the TIFF header

// Reads one marker segment strictly forward through libjpeg's source manager,
// never past the segment's end. Any shortfall fails the decode. Holds nothing
// that needs destroying: libjpeg leaves this frame by longjmp.
class SegmentReader {
 public:
  explicit SegmentReader(j_decompress_ptr cinfo) : cinfo_(cinfo) {
    const uint32_t high = next_byte();
    const uint32_t length = high << 8 | next_byte();
    if (length < 2) fail_decode();
    left_ = length - 2;
  }

  uint8_t byte() {
    if (left_ == 0) fail_decode();
    --left_;
    return next_byte();
  }

  uint16_t u16() {
    const uint16_t first = byte();
    const uint16_t second = byte();
    return big_endian_ ? static_cast<uint16_t>(first << 8 | second)
                       : static_cast<uint16_t>(second << 8 | first);
  }

  uint32_t u32() {
    const uint32_t first = u16();
    const uint32_t second = u16();
    return big_endian_ ? first << 16 | second : second << 16 | first;
  }

  void skip(uint64_t count) {
    if (count > left_) fail_decode();
    left_ -= static_cast<uint32_t>(count);
    if (count > 0) (*cinfo_->src->skip_input_data)(cinfo_, static_cast<long>(count));
  }

  void skip_rest() { skip(left_); }
  uint32_t left() const { return left_; }
  void set_big_endian(bool big) { big_endian_ = big; }

  [[noreturn]] void fail_decode() {
    ERREXIT(cinfo_, JERR_BAD_LENGTH);
    std::abort();  // not reached: error_exit never returns
  }

 private:
  uint8_t next_byte() {
    jpeg_source_mgr* src = cinfo_->src;
    // A source that suspends cannot be resumed mid-segment by this reader.
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo_)) fail_decode();
    --src->bytes_in_buffer;
    return *src->next_input_byte++;
  }

  j_decompress_ptr cinfo_;
  uint32_t left_ = 0;
  bool big_endian_ = true;
};

bool is_exif_identifier(SegmentReader& segment) {
  static constexpr uint8_t kIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
  bool match = true;
  for (uint8_t expected : kIdentifier) match = (segment.byte() == expected) && match;
  return match;
}

// Reads the TIFF header and moves to IFD0; fails the decode if malformed.
void enter_first_ifd(SegmentReader& segment) {
  const uint16_t mark = segment.u16();  // same in either byte order
  if (mark != kBigEndianMark && mark != kLittleEndianMark) segment.fail_decode();
  segment.set_big_endian(mark == kBigEndianMark);
  if (segment.u16() != kTiffMagic) segment.fail_decode();
  const uint32_t first_ifd = segment.u32();
  if (first_ifd < kFirstIfdMinimum) segment.fail_decode();
  segment.skip(first_ifd - kFirstIfdMinimum);
}

// The Orientation value of IFD0, or nothing; entries are read up to the match.
bool find_orientation(SegmentReader& segment, uint16_t* orientation) {
  const uint16_t entries = segment.u16();
  for (uint32_t k = 0; k < entries; ++k) {
    const uint16_t tag = segment.u16();
    const uint16_t type = segment.u16();
    const uint32_t count = segment.u32();
    if (tag == kOrientationTag && type == kTypeShort && count == 1) {
      *orientation = segment.u16();
      return true;
    }
    segment.skip(4);
  }
  return false;
}

boolean read_app1(j_decompress_ptr cinfo) {
  SegmentReader segment(cinfo);
  if (segment.left() < 6) segment.fail_decode();
  if (is_exif_identifier(segment)) {
    enter_first_ifd(segment);
    uint16_t orientation = 0;
    // The value reported is the one that stood when the frame header came.
    const bool frame_seen = cinfo->image_width != 0;
    if (find_orientation(segment, &orientation) && !frame_seen) {
      static_cast<ExifOrientation*>(cinfo->client_data)->value = orientation;
    }
  }
  segment.skip_rest();
  return TRUE;
}

}  // namespace

void watch_exif_orientation(jpeg_decompress_struct& cinfo, ExifOrientation* orientation) {
  orientation->value = 0;
  cinfo.client_data = orientation;
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, read_app1);
}

}  // namespace jorv
