// SPDX-License-Identifier: Apache-2.0
// Hexadecimal and binary-digit text of byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/secure.h"

namespace jorv {

// Lower-case hexadecimal, two digits per byte, no separators.
std::string to_hex_string(const uint8_t* first, const uint8_t* last);
std::string to_hex_string(const std::vector<uint8_t>& bytes);

// Eight '0'/'1' characters per byte, most significant bit first.
std::string to_bin_string(const uint8_t* first, const uint8_t* last);

// Appends the bytes of `text` read two characters at a time, each pair as
// from_chars reads a base-16 int (optional '-', stops at a non-digit). Pairs
// that do not convert and an odd last character are skipped, never an error.
// Returns the vector's size after the call.
size_t from_hex_string(std::string_view text, std::vector<uint8_t>& out);
size_t from_hex_string(std::string_view text, SecureBytes& out);

}  // namespace jorv
