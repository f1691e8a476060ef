#include "image/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>

#include "image/exif.h"

namespace jorv {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
};

// libjpeg's errors end the decode by a jump back to decode_guarded.
[[noreturn]] void leave_decode(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data libjpeg can step over) are not printed.
void drop_message(j_common_ptr) {}

// Everything a decode touches lives here, outside the frames that libjpeg
// may leave by longjmp.
struct Decode {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  ExifOrientation orientation;
  JpegRowSink* sink = nullptr;
  std::FILE* file = nullptr;       // the source: a file read forward,
  const uint8_t* bytes = nullptr;  // or bytes in memory
  uint64_t file_size = 0;
  JpegFrame frame;
};

// Rows laid out as stored, into one raster of the whole image.
class StoredRaster final : public JpegRowSink {
 public:
  void start(const JpegFrame& frame) override {
    stride_ = static_cast<size_t>(frame.width) * 3;
    raster = std::make_unique_for_overwrite<uint8_t[]>(stride_ * frame.height);
  }
  uint8_t* room(int first, int) override { return raster.get() + first * stride_; }
  void filled(int, int) override {}

  std::unique_ptr<uint8_t[]> raster;

 private:
  size_t stride_ = 0;
};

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

// Huffman-coded scans spend at least one bit on every 8 x 8 block, so a whole
// file carries at most 512 pixels per byte. A file that declares more is cut
// far short (libjpeg would fill the missing rows) or arithmetic-coded filler:
// decoding it would make a few hundred bytes allocate and fill gigabytes.
constexpr uint64_t kMaxPixelsPerFileByte = 512;

bool accepted(const jpeg_decompress_struct& cinfo, uint64_t max_pixels, uint64_t size) {
  const uint64_t w = cinfo.image_width, h = cinfo.image_height;
  return (cinfo.num_components == 1 || cinfo.num_components == 3) && cinfo.data_precision == 8 &&
         w <= kMaxJpegSide && h <= kMaxJpegSide && w * h <= max_pixels &&
         w * h <= kMaxPixelsPerFileByte * size;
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
  }
  return true;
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
  if (!accepted(d.cinfo, max_pixels, d.file_size)) return false;
  pin_output_settings(d.cinfo);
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

// At the end of the data, either source supplies an end-of-image marker.
void set_source(Decode& d) {
  if (d.file) {
    jpeg_stdio_src(&d.cinfo, d.file);
  } else {
    jpeg_mem_src(&d.cinfo, d.bytes, static_cast<unsigned long>(d.file_size));
  }
}

bool decode_guarded(Decode& d, uint64_t max_pixels) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  // Unlimited, as libjpeg's default: the JPEGMEM variable must not decide
  // whether a photograph loads.
  d.cinfo.mem->max_memory_to_use = 0;
  set_source(d);
  return run_decoder(d, max_pixels);
}

// Runs one decode from d's source into d's sink.
bool decode(Decode& d, uint64_t max_pixels) {
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = leave_decode;
  d.errors.pub.output_message = drop_message;
  bool decoded = false;
  try {
    decoded = decode_guarded(d, max_pixels);
  } catch (...) {  // out of memory for the pixels
    decoded = false;
  }
  d.frame.components = d.cinfo.num_components;
  jpeg_destroy_decompress(&d.cinfo);
  return decoded;
}

}  // namespace

std::unique_ptr<uint8_t[]> decompress_jpeg_image_from_memory(const uint8_t* source, size_t size,
                                                             int* width, int* height,
                                                             int* components, int* exif_orientation,
                                                             uint64_t max_pixels) {
  if (!source || !width || !height || !components || !exif_orientation) return nullptr;
  StoredRaster raster;
  Decode d;
  d.sink = &raster;
  d.bytes = source;
  d.file_size = size;
  const bool decoded = decode(d, max_pixels);
  *width = d.frame.width;
  *height = d.frame.height;
  *components = d.frame.components;
  *exif_orientation = d.orientation.value;
  return decoded ? std::move(raster.raster) : nullptr;
}

bool decompress_jpeg_file(std::FILE* file, uint64_t file_size, JpegRowSink& sink, JpegFrame& frame,
                          uint64_t max_pixels) {
  if (!file) return false;
  Decode d;
  d.sink = &sink;
  d.file_size = file_size;
  d.file = file;
  const bool decoded = decode(d, max_pixels);
  d.frame.exif_orientation = d.orientation.value;
  frame = d.frame;
  return decoded;
}

}  // namespace jorv
