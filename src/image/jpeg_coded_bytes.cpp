// SPDX-License-Identifier: Apache-2.0

#include "image/jpeg_coded_bytes.h"

#include <algorithm>
#include <cstring>

namespace jorv {
namespace {

constexpr uint8_t kStartOfImage = 0xD8, kEndOfImage = 0xD9, kStartOfScan = 0xDA;
constexpr uint8_t kTemporary = 0x01;

bool is_restart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Quantization, Huffman and arithmetic-conditioning tables.
bool is_table(uint8_t code) { return code == 0xDB || code == 0xC4 || code == 0xCC; }

}  // namespace

void JpegCodedBytes::feed(const uint8_t* bytes, size_t size) {
  const uint8_t* end = bytes + size;
  while (bytes < end && state_ != State::ended) {
    if (state_ == State::scan) {  // the bulk of a file: runs up to the next 0xFF at once
      const auto* ff = static_cast<const uint8_t*>(std::memchr(bytes, 0xFF, end - bytes));
      const uint8_t* stop = ff ? ff : end;
      count_ += static_cast<uint64_t>(stop - bytes);
      bytes = stop;
      if (ff) take(*bytes++);
    } else if (state_ == State::segment) {
      const size_t skip = std::min<size_t>(remaining_, static_cast<size_t>(end - bytes));
      if (counted_) count_ += skip;
      remaining_ -= static_cast<uint32_t>(skip);
      bytes += skip;
      if (remaining_ == 0) start_segment_body();
    } else {
      take(*bytes++);
    }
  }
}

void JpegCodedBytes::take(uint8_t byte) {
  switch (state_) {
    case State::before_marker:
      if (byte == 0xFF) state_ = State::marker_code;
      break;
    case State::marker_code:
      if (byte != 0xFF) take_marker(byte);
      break;
    case State::length_high:
      remaining_ = uint32_t{byte} << 8;
      state_ = State::length_low;
      break;
    case State::length_low:
      remaining_ |= byte;
      if (remaining_ < 2) {
        state_ = State::ended;
        break;
      }
      remaining_ -= 2;
      if (counted_) count_ += 4;  // marker and length
      state_ = State::segment;
      if (remaining_ == 0) start_segment_body();
      break;
    case State::scan: take_scan_byte(byte); break;
    case State::scan_ff: take_scan_ff(byte); break;
    case State::segment:
    case State::ended: break;
  }
}

// Called when a segment's body has been passed over: scan data follows a scan
// header, another marker anything else.
void JpegCodedBytes::start_segment_body() {
  state_ = marker_ == kStartOfScan ? State::scan : State::before_marker;
}

void JpegCodedBytes::take_marker(uint8_t code) {
  marker_ = code;
  if (code == kEndOfImage) {
    state_ = State::ended;
  } else if (code == kStartOfImage || code == kTemporary || is_restart(code) || code == 0x00) {
    state_ = State::before_marker;
  } else {
    counted_ = is_table(code);
    state_ = State::length_high;
  }
}

void JpegCodedBytes::take_scan_byte(uint8_t byte) {
  if (byte == 0xFF) {
    state_ = State::scan_ff;
  } else {
    ++count_;
  }
}

// Inside scan data 0xFF 0x00 is a stuffed data byte and 0xFF 0xD0..0xD7 a
// restart marker, both part of the coded data; any other code ends the scan.
void JpegCodedBytes::take_scan_ff(uint8_t byte) {
  if (byte == 0x00 || is_restart(byte)) {
    count_ += 2;
    state_ = State::scan;
  } else if (byte != 0xFF) {
    take_marker(byte);
  }
}

}  // namespace jorv
