// SPDX-License-Identifier: Apache-2.0
// Writes a deterministic photograph-like JPEG: smooth colour fields with
// sensor-like noise, the same bytes on every run with the same libjpeg-turbo.
//   make_sample_image <out.jpg> [width height]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <pcg_random.hpp>

namespace {

uint8_t clamp_sample(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One row of the picture: three overlapping gradients plus noise.
void fill_row(std::vector<uint8_t>& row, int y, int width, int height, pcg32& noise) {
  for (int x = 0; x < width; ++x) {
    const int n = static_cast<int>(noise() % 41) - 20;
    row[x * 3] = clamp_sample(x * 255 / width + n);
    row[x * 3 + 1] = clamp_sample(y * 255 / height + n / 2);
    row[x * 3 + 2] = clamp_sample(((x + y) % 512 < 256 ? (x + y) % 256 : 511 - (x + y) % 512) + n);
  }
}

bool write_jpeg(const char* path, int width, int height) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  pcg32 noise(20261217u, 7u);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    fill_row(row, y, width, height, noise);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_sample_image <out.jpg> [width height]\n");
    return 2;
  }
  const int width = argc == 4 ? std::atoi(argv[2]) : 4000;
  const int height = argc == 4 ? std::atoi(argv[3]) : 3000;
  if (width < 1 || height < 1 || width > 30000 || height > 30000) {
    std::fprintf(stderr, "make_sample_image: width and height must be 1 to 30000\n");
    return 2;
  }
  if (!write_jpeg(argv[1], width, height)) {
    std::fprintf(stderr, "make_sample_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
