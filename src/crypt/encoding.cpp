// SPDX-License-Identifier: Apache-2.0

#include "crypt/encoding.h"

#include <charconv>

namespace jorv {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

template <class Vector>
size_t append_hex(std::string_view text, Vector& out) {
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int value = 0;
    const char* pair = text.data() + i;
    if (std::from_chars(pair, pair + 2, value, 16).ec == std::errc{}) {
      out.push_back(static_cast<uint8_t>(value));
    }
  }
  return out.size();
}

}  // namespace

std::string to_hex_string(const uint8_t* first, const uint8_t* last) {
  std::string text;
  text.reserve(static_cast<size_t>(last - first) * 2);
  for (const uint8_t* p = first; p != last; ++p) {
    text.push_back(kHexDigits[*p >> 4]);
    text.push_back(kHexDigits[*p & 15]);
  }
  return text;
}

std::string to_hex_string(const std::vector<uint8_t>& bytes) {
  return to_hex_string(bytes.data(), bytes.data() + bytes.size());
}

std::string to_bin_string(const uint8_t* first, const uint8_t* last) {
  std::string text;
  text.reserve(static_cast<size_t>(last - first) * 8);
  for (const uint8_t* p = first; p != last; ++p) {
    for (int bit = 7; bit >= 0; --bit) text.push_back((*p >> bit & 1) ? '1' : '0');
  }
  return text;
}

size_t from_hex_string(std::string_view text, std::vector<uint8_t>& out) {
  return append_hex(text, out);
}

size_t from_hex_string(std::string_view text, SecureBytes& out) { return append_hex(text, out); }

}  // namespace jorv
