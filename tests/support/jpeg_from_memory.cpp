// SPDX-License-Identifier: Apache-2.0

#include "support/jpeg_from_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "files/descriptor.h"
#include "files/input_file.h"
#include "image/jpeg_decoder.h"

namespace jorv {
namespace {

// Rows laid out as stored, into one raster of the whole image.
class StoredRaster final : public JpegRowSink {
 public:
  void start(const JpegFrame& frame) override {
    stride_ = static_cast<size_t>(frame.width) * 3;
    // The bytes start uninitialised, so a row the decoder never fills has no defined content. The
    // stride is a size_t, which keeps this product out of int arithmetic.
    raster = std::make_unique_for_overwrite<uint8_t[]>(stride_ * frame.height);
  }
  // Rows are packed without padding: at width 10 the stride is 30, so row 2 starts at byte 60.
  // This needs start to have run, since the raster is null before it.
  uint8_t* room(int first, int) override { return raster.get() + first * stride_; }
  void filled(int, int) override {}

  std::unique_ptr<uint8_t[]> raster;

 private:
  size_t stride_ = 0;
};

bool write_all(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<uint8_t[]> decompress_jpeg_image_from_memory(const uint8_t* source, size_t size,
                                                             int* width, int* height,
                                                             int* components, int* exif_orientation,
                                                             uint64_t max_pixels, bool* damaged) {
  if (!source || !width || !height || !components || !exif_orientation) return nullptr;
  const Descriptor memory(::memfd_create("jpeg", MFD_CLOEXEC));
  if (memory.get() < 0 || !write_all(memory.get(), source, size)) return nullptr;
  // The path names this process's own descriptor, so `memory` must stay open until the file has
  // been opened through it.
  InputFile file("/proc/self/fd/" + std::to_string(memory.get()));
  StoredRaster raster;
  JpegFrame frame;
  // The results below are copied out even when decoding fails, while the early returns above leave
  // them untouched.
  const bool decoded = decompress_jpeg_file(file, raster, frame, max_pixels);
  *width = frame.width;
  *height = frame.height;
  *components = frame.components;
  *exif_orientation = frame.exif_orientation;
  if (damaged) *damaged = frame.damaged;
  return decoded ? std::move(raster.raster) : nullptr;
}

}  // namespace jorv
