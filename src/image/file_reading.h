// Whole-file reading for the image readers and the crypt input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jorv {

// Returns the first `count` bytes of the file at `path` exactly as stored, or
// the whole file when `count` is 0. `String` is std::string or SecureString
// (for plaintext). Throws std::invalid_argument "No file to read." for an empty
// path, "Unable to open <path>" or "Unable to read <path>" (fewer bytes than
// asked); std::filesystem::filesystem_error when the size cannot be had.
template <typename String = std::string>
String string_from_file(std::string_view path, uint64_t count = 0);

}  // namespace jorv
