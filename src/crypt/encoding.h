// SPDX-License-Identifier: Apache-2.0
// Hexadecimal and binary-digit text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"

namespace jorv {

// Lower-case hexadecimal, two digits per byte, no separators. Pick a
// wiping string type for Text when the bytes are a secret.
template <class Text = std::string>
Text to_hex_string(const uint8_t* first, const uint8_t* last) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  Text text;
  text.reserve(static_cast<size_t>(last - first) * 2);
  for (const uint8_t* p = first; p != last; ++p) {
    text.push_back(kHexDigits[*p >> 4]);
    text.push_back(kHexDigits[*p & 15]);
  }
  return text;
}
std::string to_hex_string(const std::vector<uint8_t>& bytes);

// Eight '0'/'1' characters per byte, most significant bit first; Text as
// for to_hex_string.
template <class Text = std::string>
Text to_bin_string(const uint8_t* first, const uint8_t* last) {
  Text text;
  text.reserve(static_cast<size_t>(last - first) * 8);
  for (const uint8_t* p = first; p != last; ++p) {
    for (int bit = 7; bit >= 0; --bit) text.push_back((*p >> bit & 1) ? '1' : '0');
  }
  return text;
}

// Appends the bytes of `text` read two characters at a time, each pair as
// from_chars reads a base-16 int (optional '-', stops at a non-digit). Pairs
// that do not convert and an odd last character are skipped, never an error.
// Returns the vector's size after the call.
size_t from_hex_string(std::string_view text, std::vector<uint8_t>& out);
size_t from_hex_string(std::string_view text, SecureBytes& out);

// What keeps `text` from being exactly 2 * `bytes` hexadecimal digits (either
// case), as a phrase about it: "its character 5 is not a hexadecimal digit",
// "it has 63 characters"; nothing when it is. The text itself is never
// repeated, since it is a key.
std::optional<std::string> hex_digits_fault(std::string_view text, size_t bytes);

}  // namespace jorv
