// SPDX-License-Identifier: Apache-2.0
// Our JPEG decoder adapter over libjpeg-turbo: from file bytes to 8-bit RGB
// pixels with the file's EXIF orientation, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace jorv {

class InputFile;

// The libjpeg-turbo release built into the program, such as "2.1.5". It is
// linked statically, so every key this program derives from a JPEG file comes
// from this decoder, whatever libjpeg the machine has; --version names it.
std::string_view jpeg_decoder_version();

// Largest frame width or height the decoder accepts.
inline constexpr int kMaxJpegSide = 32768;

// What a decode found in the file: the frame size (set once the frame header
// is read), its component count, the EXIF orientation (0 when none), and
// whether the scan data was damaged (the decode filled in what it could not
// read, so the pixels differ from those of an undamaged copy).
struct JpegFrame {
  int width = 0;
  int height = 0;
  int components = 0;
  int exif_orientation = 0;
  bool damaged = false;
};

// Takes the decoded pixels row by row, top to bottom, and decides where they
// go (a raster as stored, or turned).
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  // The frame is accepted and the decoder is about to allocate
  // `decoder_bytes` of its own (the coefficients of a progressive file; 0
  // for a sequential one); start() follows. May wait, never throws.
  virtual void before_start(const JpegFrame&, uint64_t /*decoder_bytes*/) {}
  // The frame and its EXIF orientation are known and accepted; no row has
  // been decoded. May throw std::bad_alloc, which fails the decode.
  virtual void start(const JpegFrame& frame) = 0;
  // Room for rows first .. first + count - 1 (count at most kJpegStripRows),
  // width * 3 bytes each, one after the other.
  virtual uint8_t* room(int first, int count) = 0;
  // The rows last given room now hold their pixels.
  virtual void filled(int first, int count) = 0;
};

// Most rows the decoder asks room for at once.
inline constexpr int kJpegStripRows = 16;

// Decodes the JPEG file read forward from `file` (a regular file: the
// pixels-per-byte rule reads its start again) into `sink` as RGB rows, top to
// bottom (grey gives three equal bytes). It fails on a file that is corrupt,
// 12-bit, lossless or not 1 or 3 components, a malformed EXIF segment, a side
// above kMaxJpegSide, more than `max_pixels` pixels, or more than 512 pixels
// per byte of scan data and tables (more than a Huffman-coded file can carry;
// comments and other segments do not count). At the end of the file, or
// where a read fails, it decodes as if an end-of-image marker followed;
// file.check_reads() tells afterwards whether reading failed. Returns false,
// and throws nothing, on failure; `frame` is filled as far as the file was
// read.
bool decompress_jpeg_file(InputFile& file, JpegRowSink& sink, JpegFrame& frame,
                          uint64_t max_pixels);

}  // namespace jorv
