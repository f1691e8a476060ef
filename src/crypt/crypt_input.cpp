// Gathering the bytes a crypt operation works on: a raw file, or base64 text
// lines on standard input with end-of-data marker lines dropped.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/container.h"

namespace jorv {
namespace {

// Room left after a file's bytes for what sealing adds in place: the inner IV
// text and two tags of the cascade.
constexpr size_t kSealingRoom = 32 + 2 * kTagSize;

// Reserves `capacity` bytes and asks for huge pages: first touches of fresh
// memory dominate the cost of big files otherwise. Only advice; may be ignored.
void reserve_large(SecureString& buffer, size_t capacity) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  buffer.reserve(capacity);
  const auto first = (reinterpret_cast<uintptr_t>(buffer.data()) + kHuge - 1) & ~(kHuge - 1);
  const auto last = (reinterpret_cast<uintptr_t>(buffer.data()) + capacity) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

[[noreturn]] void fail(std::string_view what, std::string_view name) {
  std::string message(what);
  message.append(name);
  throw std::invalid_argument(message);
}

// The whole file, in a wiping buffer (it may be a plaintext) with room to seal
// it in place. Fails as string_from_file does: "No file to read.", "Unable to
// open <name>", "Unable to read <name>", or the file system's error for the size.
SecureString read_crypt_file(std::string_view name) {
  if (name.empty()) throw std::invalid_argument("No file to read.");
  const std::filesystem::path path(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Unable to open ", name);
  const uintmax_t size = std::filesystem::file_size(path);
  if (size > static_cast<uintmax_t>(std::numeric_limits<std::streamsize>::max()) - kSealingRoom) {
    fail("Unable to read ", name);
  }
  SecureString bytes;
  reserve_large(bytes, size + kSealingRoom);
  bytes.resize(size);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) fail("Unable to read ", name);
  return bytes;
}

SecureString file_input(std::string_view name, bool decrypt) {
  SecureString bytes = read_crypt_file(name);
  // Nothing this short can hold an IV text and a tag.
  if (decrypt && bytes.size() <= 32) {
    throw std::invalid_argument("Attempting to decrypt invalid file!");
  }
  return bytes;
}

SecureString read_standard_input() {
  constexpr size_t kChunk = 1 << 16;
  SecureString text;
  size_t size = 0;
  for (;;) {
    if (text.size() - size < kChunk) text.resize(std::max(2 * text.size(), kChunk));
    const size_t wanted = text.size() - size;
    const size_t got = std::fread(text.data() + size, 1, wanted, stdin);
    size += got;
    if (got < wanted) break;  // end of input, or a read error: keep what came
  }
  text.resize(size);
  return text;
}

// Joins the lines of `text` in place: line feeds go, and so does every line
// equal to `marker`, wherever it stands. A carriage return stays in its line.
void join_data_lines(SecureString& text, std::string_view marker) {
  size_t kept = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t feed = text.find('\n', start);
    const size_t end = feed == SecureString::npos ? text.size() : feed;
    const std::string_view line(text.data() + start, end - start);
    if (line != marker) {
      std::memmove(text.data() + kept, line.data(), line.size());
      kept += line.size();
    }
    start = feed == SecureString::npos ? end : feed + 1;
  }
  text.resize(kept);
}

// Decodes the base64 text after the first `head` characters in place.
void decode_after(SecureString& text, size_t head) {
  const std::string_view tail = std::string_view(text).substr(head);
  const size_t size = base64::DecodedSize(tail);
  base64::DecodeInto(tail, text.data() + head);
  text.resize(head + size);
}

}  // namespace

SecureString Tessaret::gather_crypt_input(std::string_view name, bool decrypt) {
  if (io_config.starts_with('f')) return file_input(name, decrypt);
  SecureString text = read_standard_input();
  join_data_lines(text, eod_marker);
  // A container keeps its IV text as it came; the payload after it is base64.
  const size_t head = decrypt ? 2 * container_iv_size(crypto_choice) : 0;
  if (text.size() < head) throw std::out_of_range("string_view::substr");
  decode_after(text, head);
  return text;
}

}  // namespace jorv
