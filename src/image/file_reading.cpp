/*
 * Opens a file in binary mode, sizes a string from the asked count or the file's size, and fills
 * it with one read that must deliver every byte.
 */
#include "image/file_reading.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "crypt/secure.h"

namespace jorv {
namespace {

std::invalid_argument error_with_path(std::string_view text, std::string_view path) {
  std::string message(text);
  message.append(path);
  return std::invalid_argument(message);
}

}  // namespace

template <typename String>
String string_from_file(std::string_view path, uint64_t count) {
  if (path.empty()) throw std::invalid_argument("No file to read.");
  const std::filesystem::path file(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw error_with_path("Unable to open ", path);
  // An empty file leaves the count at 0 and gives an empty string.
  if (count == 0) count = std::filesystem::file_size(file);
  if (count > std::numeric_limits<std::streamsize>::max())
    throw error_with_path("Unable to read ", path);
  String bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // A short read does not throw by itself: asking 8 bytes of a 5-byte file gives gcount 5 and ends
  // here.
  if (static_cast<uint64_t>(in.gcount()) != count) throw error_with_path("Unable to read ", path);
  return bytes;
}

// The template's body is visible only here, so another string type needs its own line.
template std::string string_from_file<std::string>(std::string_view, uint64_t);
template SecureString string_from_file<SecureString>(std::string_view, uint64_t);

}  // namespace jorv
