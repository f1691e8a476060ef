// SPDX-License-Identifier: Apache-2.0
// The key report: which keys of the pool standard output shows, and in which
// text encoding, by a key style "[first][:[count]]format".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/numbers.h"

namespace jorv {

class Tessaret;

// The style of standard output until the command line or the harvest sets
// another: the first key, in hexadecimal.
inline constexpr std::string_view kDefaultKeyStyle = "0:1h";

// The key style of each output channel. Standard output ("s") is the only
// channel; the harvest points its default at the selected key.
struct KeyStyles {
  std::string stdout_style{kDefaultKeyStyle};
};

// The form of a key style, as messages give it. Each number is [+|-]digits;
// a "k" after it, or in its place, multiplies by 1024.
inline constexpr std::string_view kKeyStyleGrammar = "[first][:[count]] then h, b or r";

// A parsed key style: keys first .. first + count - 1, in format 'h', 'b' or
// 'r'.
struct KeyStyleRange {
  int64_t first = 0;
  int64_t count = 1;
  char format = 'h';
};

// Whether `style` reads as kKeyStyleGrammar says: no_number for anything
// else (another letter, a second ":", a sign without digits), out_of_range
// for a number beyond 64 bits.
NumberFault key_style_fault(std::string_view style);

// Parses `style` for a pool of `pool_size` keys: a negative first counts from
// the end of the pool, a missing count runs to it, a missing format is "h".
// Throws std::invalid_argument for a style key_style_fault refuses, or
// std::out_of_range for a number out of range.
KeyStyleRange parse_key_style(std::string_view style, int64_t pool_size);

// Throws std::invalid_argument "Key style range lies outside the key pool of
// <keys> keys." (with a hint on the grammar) unless `range` prints nothing or
// only keys below `keys`.
void check_style_range(const KeyStyleRange& range, int64_t keys);

// The style that shows the selected key `key_index`: the default style, or a
// format letter alone, pointed at it; any other style as it is.
std::string selected_key_style(std::string_view style, int64_t key_index);

// Parses the key style of standard output ("s") of `t` for its pool size.
KeyStyleRange process_style_option(const Tessaret& t);

// Prints the keys chosen by the style of standard output, one per line.
// Throws like the two above, before printing anything, and
// std::invalid_argument "Unable to write standard output: <reason>".
void format_output(const Tessaret& t);

}  // namespace jorv
