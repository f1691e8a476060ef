// SPDX-License-Identifier: Apache-2.0
// Helpers for the harvest tests: run objects without the command line's
// images, pixmaps filled in place, and captured standard streams.
#pragma once

#include <cryptopp/sha.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/tessaret.h"
#include "support/helpers.h"
#include "support/process.h"

namespace jorv::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(TESSARET_FIXTURES) + "/harvest/" + name;
}

// A run object with `pin` and nothing else from the command line.
inline std::unique_ptr<Tessaret> run_with_pin(const std::string& pin) {
  const char* argv[] = {"-f", "0", "-p", pin.c_str()};
  return std::make_unique<Tessaret>(4, argv);
}

// Fills `image` with `rgb` (3 bytes a pixel) as a reader would, digest included.
inline void fill(Pixmap& image, uint64_t width, uint64_t height, const std::string& rgb) {
  auto raster = std::make_unique<uint8_t[]>(rgb.size());
  std::memcpy(raster.get(), rgb.data(), rgb.size());
  image.adopt(std::move(raster), width, height);
  CryptoPP::SHA256().CalculateDigest(image.digest.data(),
                                     reinterpret_cast<const uint8_t*>(rgb.data()), rgb.size());
}

// Fills `image` from one of our generated PPM fixtures ("P6\n<w> <h>\n255\n").
inline void fill_from_fixture(Pixmap& image, const std::string& name) {
  std::istringstream in(read_file(fixture_path(name)));
  std::string magic;
  uint64_t width = 0, height = 0;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  std::string rgb(width * height * 3, '\0');
  in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  fill(image, width, height, rgb);
}

// Gives `t` its primary image and X files as loading does: X files in digest
// order, total_pixels summed, image_path set so that harvest() loads nothing.
inline void give_images(Tessaret& t, const std::vector<std::string>& names) {
  fill_from_fixture(t.image, names.at(0));
  t.image_path = fixture_path(names.at(0));
  t.total_pixels = t.image.size();
  for (size_t i = 1; i < names.size(); ++i) {
    t.x_images.push_back(std::make_unique<Pixmap>());
    fill_from_fixture(*t.x_images.back(), names[i]);
    t.total_pixels += t.x_images.back()->size();
  }
  std::sort(t.x_images.begin(), t.x_images.end(),
            [](const auto& a, const auto& b) { return a->digest < b->digest; });
}

// A uniform image: every pixel is `pixel` (red in the low byte).
inline std::string uniform_rgb(uint64_t pixels, uint32_t pixel) {
  std::string rgb;
  for (uint64_t i = 0; i < pixels; ++i) {
    rgb += static_cast<char>(pixel & 0xFF);
    rgb += static_cast<char>(pixel >> 8 & 0xFF);
    rgb += static_cast<char>(pixel >> 16 & 0xFF);
  }
  return rgb;
}

// Whether `row` is a statistics values row: six cells of 12 characters, each
// followed by a comma.
inline bool is_stats_row(std::string_view row) {
  if (row.size() != 6 * 13) return false;
  for (size_t cell = 0; cell < 6; ++cell) {
    if (row[cell * 13 + 12] != ',' || row[cell * 13 + 11] == ' ') return false;
  }
  return true;
}

}  // namespace jorv::testing
