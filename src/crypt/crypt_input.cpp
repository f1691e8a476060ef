// Gathering the bytes a crypt operation works on: a raw file, or base64 text
// lines on standard input with end-of-data marker lines dropped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/container.h"
#include "image/file_reading.h"

namespace jorv {
namespace {

SecureString file_input(std::string_view name, bool decrypt) {
  // Read into a wiping buffer, since it may be a plaintext.
  auto bytes = string_from_file<SecureString>(name);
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
