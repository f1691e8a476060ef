// SPDX-License-Identifier: Apache-2.0
// Numbers typed on the command line, read as the C library reads them:
// white space, a sign, then digits up to the first character that is not one
// (so "128bits" reads 128); a hexadecimal number may start with 0x. What a
// number is for, and which numbers an option takes, is the caller's concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jorv {

// Why a text gave no number: it holds no digit where one must be, or the
// number does not fit the type it is read into.
enum class NumberFault { none, no_number, out_of_range };

template <class Number>
struct NumberRead {
  Number value = 0;
  NumberFault fault = NumberFault::none;
  size_t length = 0;  // the characters read: white space, sign and digits
};

// `text` read as strtoll reads it in base 10.
NumberRead<int64_t> read_decimal(std::string_view text);

// `text` read as strtoull reads it in base 16: an optional 0x, and a minus
// sign that negates modulo 2^64. The copy it reads from is wiped, for the
// session key.
NumberRead<uint64_t> read_hexadecimal(std::string_view text);

// Whether a number read from the first `length` characters of `text` runs on
// into "." or "/": "2024.enc", "1.5" and "3/4" are a file name or a fraction,
// not a number with a note after it.
bool runs_into_name(std::string_view text, size_t length);

// Whether `text` starts with a decimal digit or a sign, which is where the
// numbers of -pool and of the key styles must start.
bool starts_number(std::string_view text);

// `number` times 1024, or out_of_range when that, or the product of its
// negative, would leave 64 bits.
NumberRead<int64_t> times_kibi(int64_t number);

}  // namespace jorv
