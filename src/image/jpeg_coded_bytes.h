// SPDX-License-Identifier: Apache-2.0
// Counts the bytes of a JPEG file that carry the image: entropy-coded scan
// data and the quantization and Huffman (or arithmetic) tables. Comments,
// application segments and bytes after the end of the image carry none, so
// padding with them cannot make a file look able to fill a larger frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jorv {

// Reads a JPEG file front to back, piece by piece, and keeps the count.
class JpegCodedBytes {
 public:
  // Takes the next `size` bytes of the file.
  void feed(const uint8_t* bytes, size_t size);
  // Bytes of scan data and tables seen so far.
  uint64_t count() const { return count_; }
  // True once the end-of-image marker or a malformed segment was met:
  // nothing after it counts.
  bool ended() const { return state_ == State::ended; }

 private:
  enum class State {
    before_marker,  // between segments: waiting for 0xFF
    marker_code,    // after 0xFF: the marker's code (0xFF fill bytes repeat)
    length_high,    // the two-byte length of a segment
    length_low,
    segment,  // inside a segment's body
    scan,     // entropy-coded data after a scan header
    scan_ff,  // 0xFF seen inside entropy-coded data
    ended,
  };
  void take(uint8_t byte);
  void take_marker(uint8_t code);
  void take_scan_byte(uint8_t byte);
  void take_scan_ff(uint8_t byte);
  void start_segment_body();

  State state_ = State::before_marker;
  uint8_t marker_ = 0;
  uint32_t remaining_ = 0;  // body bytes left in the current segment
  bool counted_ = false;    // whether the current segment counts
  uint64_t count_ = 0;
};

}  // namespace jorv
