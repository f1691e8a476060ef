// SPDX-License-Identifier: Apache-2.0
// Base64 text of byte strings: the standard alphabet with '=' padding when
// writing, and a lenient reader that never rejects a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base64 {

// Length of the text that EncodeInto writes for `n` bytes: 4 * ceil(n / 3).
size_t EncodedSize(size_t n);
// Writes the base64 text of `bytes` to `out`, which holds EncodedSize bytes.
void EncodeInto(std::string_view bytes, char* out);

// Length of what `text` decodes to: 3 per group of four characters, less one
// for each '=' among the last two. Throws std::invalid_argument "Input data
// size is not a multiple of 4" for a length that is not a multiple of 4.
size_t DecodedSize(std::string_view text);
// Writes DecodedSize(text) bytes to `out`. Characters outside the alphabet
// count 64 and '=' counts 0 wherever it stands; nothing is rejected. `out`
// may be text.data() itself (decoding in place).
void DecodeInto(std::string_view text, char* out);

// Writes 3 bytes for each group of four characters of `text` (a multiple of
// 4 long), read as DecodeInto reads them but with no group shortened by '='.
// `out` may be text.data().
void DecodeGroups(std::string_view text, char* out);

// Length of the longest prefix of `text` made of the 64 characters of the
// alphabet ('=' not among them).
size_t AlphabetPrefix(std::string_view text);

// RFC 4648 base64 of `bytes` on one line; empty input gives empty text.
// Pick a wiping string type for Text when the bytes are a secret.
template <class Text = std::string>
Text Encode(std::string_view bytes) {
  Text text(EncodedSize(bytes.size()), '\0');
  EncodeInto(bytes, text.data());
  return text;
}

// The bytes of base64 `text`, read as DecodeInto does. Throws like DecodedSize.
template <class Bytes = std::string>
Bytes Decode(std::string_view text) {
  Bytes bytes(DecodedSize(text), '\0');
  DecodeInto(text, bytes.data());
  return bytes;
}

}  // namespace base64
