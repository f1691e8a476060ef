// SPDX-License-Identifier: Apache-2.0
// libspng's own decode of a PNG file, against which tests and fuzz targets
// check the program's PNG reader (and its one-piece decode of common images).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jorv {

// The pixels of the PNG file `png` as libspng decodes them to 8-bit RGB in
// one call (width * height * 3 bytes, rows top to bottom), under the chunk
// limits the program's reader sets; nullopt when libspng refuses the file.
std::optional<std::string> libspng_rgb(std::string_view png);

}  // namespace jorv
