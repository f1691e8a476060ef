// SPDX-License-Identifier: Apache-2.0

#include "image/jpeg_decoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <new>
#include <vector>

#include "base/huge_pages.h"
#include "files/input_file.h"
#include "image/exif.h"
#include "image/jpeg_coded_bytes.h"

// After jpeglib.h (through exif.h), whose settings choose its messages.
// clang-format off
#include <jerror.h>
// clang-format on

#ifndef LIBJPEG_TURBO_VERSION
#error "the JPEG decoder must be libjpeg-turbo"
#endif
#define TESSARET_TEXT_OF(x) #x
#define TESSARET_VERSION_TEXT(x) TESSARET_TEXT_OF(x)

namespace jorv {
namespace {

// The whole-image coefficient arrays that libjpeg keeps for a file of
// several scans. Its last pass reads them a row of blocks after another, top
// to bottom; the memory of the rows it is done with goes back to the system
// as it goes, so that the decode never holds all the coefficients and all
// the pixels at once.
struct CoefficientRows {
  struct Array {
    jvirt_barray_ptr blocks = nullptr;
    size_t row_bytes = 0;
    JDIMENSION rows = 0;
    JDIMENSION rows_per_imcu_row = 1;
    uintptr_t given_back_to = 0;  // the memory before this address went back
  };
  decltype(jpeg_memory_mgr::request_virt_barray) request = nullptr;  // libjpeg's own
  std::array<Array, MAX_COMPONENTS> arrays;
  int count = 0;
};

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
  bool damaged = false;
  // The one pointer of libjpeg's that is ours, so the coefficient hooks
  // find their state through it.
  CoefficientRows* coefficients = nullptr;
};

// libjpeg's errors end the decode by a jump back to decode_guarded.
[[noreturn]] void leave_decode(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// The warnings of damaged scan data, which libjpeg steps over by filling in
// what it could not decode: the pixels are not those of an undamaged copy.
bool is_damage(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL: return true;
    default: return false;
  }
}

// Nothing is printed here: warnings (level -1) of damaged data are noted for
// the caller, trace messages dropped.
void note_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  ++errors->pub.num_warnings;
  if (is_damage(errors->pub.msg_code)) errors->damaged = true;
}

// libjpeg's source for a file read forward through a buffer, in pieces of
// kReadBuffer bytes, so that the whole file is never held in memory.
struct FileSource {
  static constexpr size_t kReadBuffer = size_t{1} << 16;
  jpeg_source_mgr pub{};  // first member: libjpeg sees only this part
  InputFile* file = nullptr;
  bool started = false;  // whether a piece has been read
  std::vector<JOCTET> buffer;
};

// Everything a decode touches lives here, outside the frames that libjpeg
// may leave by longjmp.
struct Decode {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  ExifOrientation orientation;
  JpegRowSink* sink = nullptr;
  FileSource source;  // the source: a file read forward
  JpegFrame frame;
  CoefficientRows coefficients;
};

// libjpeg's request for a whole-image coefficient array, one a component in
// component order, noted when it is the array of the next component.
jvirt_barray_ptr request_coefficients(j_common_ptr common, int pool, boolean pre_zero,
                                      JDIMENSION blocks_per_row, JDIMENSION rows,
                                      JDIMENSION max_access) {
  CoefficientRows& c = *reinterpret_cast<ErrorManager*>(common->err)->coefficients;
  const jvirt_barray_ptr blocks =
      c.request(common, pool, pre_zero, blocks_per_row, rows, max_access);
  const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (c.count < cinfo->num_components && c.count < MAX_COMPONENTS) {
    const jpeg_component_info& comp = cinfo->comp_info[c.count];
    const auto v = static_cast<JDIMENSION>(comp.v_samp_factor);
    if (v > 0 && rows == (comp.height_in_blocks + v - 1) / v * v) {
      c.arrays[c.count++] = {blocks, blocks_per_row * sizeof(JBLOCK), rows, v, 0};
    }
  }
  return blocks;
}

void watch_coefficients(Decode& d) {
  d.coefficients.request = d.cinfo.mem->request_virt_barray;
  d.cinfo.mem->request_virt_barray = request_coefficients;
  d.errors.coefficients = &d.coefficients;
}

// Gives back the whole 2 MiB pieces of array `a` that lie in its first `rows`
// rows, when those rows are one piece of memory.
void give_back_rows(jpeg_decompress_struct& cinfo, CoefficientRows::Array& a, JDIMENSION rows) {
  rows = std::min(rows, a.rows);
  if (rows == 0) return;
  auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
  const auto start_of = [&](JDIMENSION row) {
    return reinterpret_cast<uintptr_t>(
        cinfo.mem->access_virt_barray(common, a.blocks, row, 1, FALSE)[0]);
  };
  const uintptr_t first = start_of(0);
  const uintptr_t end = start_of(rows - 1) + a.row_bytes;
  if (end - first != rows * a.row_bytes) return;
  const uintptr_t from =
      std::max(a.given_back_to, (first + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
  const uintptr_t to = end / kHugePageBytes * kHugePageBytes;
  if (from >= to) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  a.given_back_to = to;
}

// Block smoothing reads the coefficients of up to two iMCU rows before the
// one being output; those before that are read no more.
constexpr JDIMENSION kImcuRowsStillRead = 3;

void give_back_read_coefficients(Decode& d) {
  const JDIMENSION output = d.cinfo.output_iMCU_row;
  if (output <= kImcuRowsStillRead) return;
  for (int i = 0; i < d.coefficients.count; ++i) {
    CoefficientRows::Array& a = d.coefficients.arrays[i];
    give_back_rows(d.cinfo, a, (output - kImcuRowsStillRead) * a.rows_per_imcu_row);
  }
}

void start_file(j_decompress_ptr cinfo) {
  reinterpret_cast<FileSource*>(cinfo->src)->started = false;
}

// The next piece of the file. At its end, or where a read fails, an
// end-of-image marker, as libjpeg's own file source gives; a file with no
// byte at all fails the decode.
boolean fill_from_file(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<FileSource*>(cinfo->src);
  JOCTET* buffer = source->buffer.data();
  size_t got =
      source->file->try_read(reinterpret_cast<char*>(buffer), FileSource::kReadBuffer).value_or(0);
  if (got == 0) {
    if (!source->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    buffer[0] = 0xFF;
    buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->pub.next_input_byte = buffer;
  source->pub.bytes_in_buffer = got;
  source->started = true;
  return TRUE;
}

void skip_in_file(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& source = *cinfo->src;
  if (count <= 0) return;
  while (count > static_cast<long>(source.bytes_in_buffer)) {
    count -= static_cast<long>(source.bytes_in_buffer);
    source.fill_input_buffer(cinfo);
  }
  source.next_input_byte += count;
  source.bytes_in_buffer -= static_cast<size_t>(count);
}

void end_file(j_decompress_ptr) {}

void set_file_source(Decode& d) {
  jpeg_source_mgr& pub = d.source.pub;
  pub.init_source = start_file;
  pub.fill_input_buffer = fill_from_file;
  pub.skip_input_data = skip_in_file;
  pub.resync_to_restart = jpeg_resync_to_restart;
  pub.term_source = end_file;
  pub.bytes_in_buffer = 0;
  pub.next_input_byte = nullptr;
  d.cinfo.src = &pub;
}

// Keys are derived from the exact decoded bytes, so every setting that shapes
// them is fixed here, including those equal to libjpeg's defaults, and must
// never change: a different value gives users different keys from the same
// photographs, and the files they encrypted no longer decrypt.
void pin_output_settings(jpeg_decompress_struct& cinfo) {
  cinfo.out_color_space = JCS_RGB;  // 3 bytes per pixel; grey is replicated
  cinfo.scale_num = 1;              // full size
  cinfo.scale_denom = 1;
  cinfo.dct_method = JDCT_ISLOW;     // accurate integer IDCT, the same bits with or without SIMD
  cinfo.do_fancy_upsampling = TRUE;  // subsampled chroma interpolated, never replicated
  cinfo.do_block_smoothing =
      TRUE;  // libjpeg's default; shapes progressive files with unrefined coefficients
  cinfo.quantize_colors = FALSE;  // no colour reduction, hence no dithering
  cinfo.dither_mode = JDITHER_NONE;
  cinfo.two_pass_quantize = FALSE;
  cinfo.buffered_image = FALSE;
  cinfo.raw_data_out = FALSE;
}

// Huffman-coded scans spend at least one bit on every 8 x 8 block, so the
// scan data and tables of a file carry at most 512 pixels per byte. A file
// that declares more is cut far short (libjpeg would fill the missing rows),
// padded with comments or other segments, or arithmetic-coded filler:
// decoding it would make a few hundred coded bytes allocate and fill
// gigabytes.
constexpr uint64_t kMaxPixelsPerCodedByte = 512;

// Counts the coded bytes of the file from its start, stopping as soon as
// `needed` are found (a photograph has that many early in its first scan).
// Reads by offset, so libjpeg goes on reading where it was.
bool file_holds_coded_bytes(const InputFile& file, uint64_t needed) {
  JpegCodedBytes coded;
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (uint64_t offset = 0; coded.count() < needed && !coded.ended();) {
    const size_t got =
        file.read_at(offset, reinterpret_cast<char*>(piece.data()), piece.size()).value_or(0);
    if (got == 0) break;
    coded.feed(piece.data(), got);
    offset += got;
  }
  return coded.count() >= needed;
}

bool holds_coded_bytes(const Decode& d, uint64_t pixels) {
  const uint64_t needed = (pixels + kMaxPixelsPerCodedByte - 1) / kMaxPixelsPerCodedByte;
  return file_holds_coded_bytes(*d.source.file, needed);
}

bool accepted(const Decode& d, uint64_t max_pixels) {
  const jpeg_decompress_struct& cinfo = d.cinfo;
  const uint64_t w = cinfo.image_width, h = cinfo.image_height;
  return (cinfo.num_components == 1 || cinfo.num_components == 3) && cinfo.data_precision == 8 &&
         w <= kMaxJpegSide && h <= kMaxJpegSide && w * h <= max_pixels &&
         holds_coded_bytes(d, w * h);
}

// Fills one strip of rows; libjpeg may hand out fewer rows than asked.
bool read_strip(Decode& d, int first, int count) {
  uint8_t* room = d.sink->room(first, count);
  const size_t stride = static_cast<size_t>(d.frame.width) * 3;
  JSAMPROW rows[kJpegStripRows];
  for (int i = 0; i < count; ++i) rows[i] = room + i * stride;
  for (int done = 0; done < count;) {
    const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, rows + done, count - done);
    if (got == 0) return false;
    done += static_cast<int>(got);
  }
  d.sink->filled(first, count);
  return true;
}

bool read_rows(Decode& d) {
  for (int first = 0; first < d.frame.height; first += kJpegStripRows) {
    if (!read_strip(d, first, std::min(kJpegStripRows, d.frame.height - first))) return false;
    give_back_read_coefficients(d);
  }
  return true;
}

// A file of several scans keeps the coefficients of the whole image, two
// bytes each, until its last scan is read; a sequential one decodes a row of
// blocks at a time.
uint64_t coefficient_bytes(jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(&cinfo)) return 0;
  uint64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    bytes += uint64_t{comp.width_in_blocks} * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// Holds no object with a destructor while libjpeg runs: it may leave by
// longjmp. The source manager is set up by the caller.
bool run_decoder(Decode& d, uint64_t max_pixels) {
  watch_exif_orientation(d.cinfo, &d.orientation);
  jpeg_read_header(&d.cinfo, TRUE);
  d.frame.width = static_cast<int>(d.cinfo.image_width);
  d.frame.height = static_cast<int>(d.cinfo.image_height);
  // Later EXIF segments no longer change it.
  d.frame.exif_orientation = d.orientation.value;
  if (!accepted(d, max_pixels)) return false;
  pin_output_settings(d.cinfo);
  d.sink->before_start(d.frame, coefficient_bytes(d.cinfo));
  jpeg_start_decompress(&d.cinfo);
  if (d.cinfo.output_components != 3 || d.cinfo.output_width != d.cinfo.image_width ||
      d.cinfo.output_height != d.cinfo.image_height) {
    return false;
  }
  d.sink->start(d.frame);
  if (!read_rows(d)) return false;
  jpeg_finish_decompress(&d.cinfo);  // reads on to the end of the image, APP1 segments included
  return true;
}

bool decode_guarded(Decode& d, uint64_t max_pixels) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  watch_coefficients(d);
  // Unlimited, as libjpeg's default: the JPEGMEM variable must not decide
  // whether a photograph loads.
  d.cinfo.mem->max_memory_to_use = 0;
  set_file_source(d);
  return run_decoder(d, max_pixels);
}

// Runs one decode from d's source into d's sink.
bool decode(Decode& d, uint64_t max_pixels) {
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = leave_decode;
  d.errors.pub.emit_message = note_message;
  bool decoded = false;
  try {
    decoded = decode_guarded(d, max_pixels);
  } catch (const std::bad_alloc&) {  // no room for the pixels: the sink's start() may throw it
    decoded = false;
  }
  d.frame.components = d.cinfo.num_components;
  d.frame.damaged = d.errors.damaged;
  jpeg_destroy_decompress(&d.cinfo);
  return decoded;
}

}  // namespace

std::string_view jpeg_decoder_version() { return TESSARET_VERSION_TEXT(LIBJPEG_TURBO_VERSION); }

bool decompress_jpeg_file(InputFile& file, JpegRowSink& sink, JpegFrame& frame,
                          uint64_t max_pixels) {
  Decode d;
  d.sink = &sink;
  d.source.file = &file;
  d.source.buffer.resize(FileSource::kReadBuffer);
  const bool decoded = decode(d, max_pixels);
  d.frame.exif_orientation = d.orientation.value;
  frame = d.frame;
  return decoded;
}

}  // namespace jorv
