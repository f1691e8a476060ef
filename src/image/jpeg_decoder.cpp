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
  std::unique_ptr<uint8_t[]> raster;
  int width = 0;
  int height = 0;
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

bool accepted(const jpeg_decompress_struct& cinfo, uint64_t max_pixels, size_t size) {
  const uint64_t w = cinfo.image_width, h = cinfo.image_height;
  return (cinfo.num_components == 1 || cinfo.num_components == 3) && cinfo.data_precision == 8 &&
         w <= kMaxJpegSide && h <= kMaxJpegSide && w * h <= max_pixels &&
         w * h <= kMaxPixelsPerFileByte * size;
}

bool read_rows(Decode& d) {
  const size_t stride = static_cast<size_t>(d.width) * 3;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION first = d.cinfo.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, d.cinfo.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = d.raster.get() + (first + i) * stride;
    if (jpeg_read_scanlines(&d.cinfo, rows, count) == 0) return false;
  }
  return true;
}

// Holds no object with a destructor while libjpeg runs: it may leave by longjmp.
bool run_decoder(Decode& d, const uint8_t* source, size_t size, uint64_t max_pixels) {
  jpeg_mem_src(&d.cinfo, source, size);  // past the end, libjpeg supplies an end-of-image marker
  watch_exif_orientation(d.cinfo, &d.orientation);
  jpeg_read_header(&d.cinfo, TRUE);
  d.width = static_cast<int>(d.cinfo.image_width);
  d.height = static_cast<int>(d.cinfo.image_height);
  if (!accepted(d.cinfo, max_pixels, size)) return false;
  pin_output_settings(d.cinfo);
  jpeg_start_decompress(&d.cinfo);
  if (d.cinfo.output_components != 3 || d.cinfo.output_width != d.cinfo.image_width ||
      d.cinfo.output_height != d.cinfo.image_height) {
    return false;
  }
  d.raster = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(d.width) * d.height * 3);
  if (!read_rows(d)) return false;
  jpeg_finish_decompress(&d.cinfo);  // reads on to the end of the image, APP1 segments included
  return true;
}

bool decode_guarded(Decode& d, const uint8_t* source, size_t size, uint64_t max_pixels) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_create_decompress(&d.cinfo);
  // Unlimited, as libjpeg's default: the JPEGMEM variable must not decide
  // whether a photograph loads.
  d.cinfo.mem->max_memory_to_use = 0;
  return run_decoder(d, source, size, max_pixels);
}

}  // namespace

std::unique_ptr<uint8_t[]> decompress_jpeg_image_from_memory(const uint8_t* source, size_t size,
                                                             int* width, int* height,
                                                             int* components, int* exif_orientation,
                                                             uint64_t max_pixels) {
  if (!source || !width || !height || !components || !exif_orientation) return nullptr;
  Decode d;
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = leave_decode;
  d.errors.pub.output_message = drop_message;
  bool decoded = false;
  try {
    decoded = decode_guarded(d, source, size, max_pixels);
  } catch (...) {  // out of memory for the raster
    decoded = false;
  }
  *width = d.width;
  *height = d.height;
  *components = d.cinfo.num_components;
  *exif_orientation = d.orientation.value;
  jpeg_destroy_decompress(&d.cinfo);
  return decoded ? std::move(d.raster) : nullptr;
}

}  // namespace jorv
