// SPDX-License-Identifier: Apache-2.0

#include "crypt/encoding.h"

#include <charconv>

namespace jorv {
namespace {

template <class Vector>
size_t append_hex(std::string_view text, Vector& out) {
  // Testing i + 1 keeps empty text from wrapping the unsigned size.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int value = 0;
    const char* pair = text.data() + i;
    // Only ec is checked, not where parsing stopped: "4g" gives 0x04, and "-1" gives -1, stored as
    // 0xff.
    if (std::from_chars(pair, pair + 2, value, 16).ec == std::errc{}) {
      out.push_back(static_cast<uint8_t>(value));
    }
  }
  return out.size();
}

}  // namespace

std::string to_hex_string(const std::vector<uint8_t>& bytes) {
  return to_hex_string(bytes.data(), bytes.data() + bytes.size());
}

size_t from_hex_string(std::string_view text, std::vector<uint8_t>& out) {
  return append_hex(text, out);
}

size_t from_hex_string(std::string_view text, SecureBytes& out) { return append_hex(text, out); }

std::optional<std::string> hex_digits_fault(std::string_view text, size_t bytes) {
  const size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string_view::npos) {
    // The position is counted from 1: for "12x4", bad is 2 and the message says 3.
    return "its character " + std::to_string(bad + 1) + " is not a hexadecimal digit";
  }
  // Reached only when every character is a digit, so a bad character is reported before a wrong
  // length.
  if (text.size() != 2 * bytes) return "it has " + std::to_string(text.size()) + " characters";
  return std::nullopt;
}

}  // namespace jorv
