// JPEG reader: decodes through our libjpeg-turbo adapter and turns
// photographs upright by their EXIF orientation.
#include <chrono>
#include <optional>

#include "image/file_reading.h"
#include "image/jpeg_decoder.h"
#include "image/pixmap.h"

namespace jorv {
namespace {

// The view that shows a photograph upright. Mirrored and unknown orientations
// keep the image as stored.
std::optional<Pixmap::Rotation> upright_view(int exif_orientation) {
  switch (exif_orientation) {
    case 3: return Pixmap::cw180;
    case 6: return Pixmap::cw90;
    case 8: return Pixmap::ccw90;
    default: return std::nullopt;
  }
}

}  // namespace

bool Pixmap::from_jpg(std::string_view path, uint64_t max_pixels) {
  const std::string file = string_from_file(path);
  const auto start = std::chrono::steady_clock::now();
  int w = 0, h = 0, components = 0, orientation = 0;
  auto raster =
      decompress_jpeg_image_from_memory(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                        &w, &h, &components, &orientation, max_pixels);
  if (!raster) {
    if (w > 0 && h > 0)
      check_pixel_budget(static_cast<uint64_t>(w), static_cast<uint64_t>(h), max_pixels);
    return fail();
  }
  adopt(std::move(raster), static_cast<uint64_t>(w), static_cast<uint64_t>(h));
  decode_time = std::chrono::steady_clock::now() - start;
  if (const auto view = upright_view(orientation)) {
    set_rotation(*view);
    materialise_view();
  }
  return true;
}

}  // namespace jorv
