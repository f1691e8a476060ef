// SPDX-License-Identifier: Apache-2.0

#include "app/key_report.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/numbers.h"
#include "app/tessaret.h"
#include "base/fault.h"
#include "crypt/base64.h"
#include "crypt/encoding.h"
#include "crypt/file_writing.h"

namespace jorv {
namespace {

// Multiplies by 1024, saturating: a range that far out is refused anyway.
int64_t kibi(int64_t number) {
  const NumberRead<int64_t> product = times_kibi(number);
  if (product.fault == NumberFault::none) return product.value;
  return number < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

bool is_format(char c) { return c == 'h' || c == 'b' || c == 'r'; }

// One number of a style as typed: absent when left out; "k" after it (or in
// its place) multiplies it, or the number that stands for it, by 1024.
struct StyleNumber {
  std::optional<int64_t> number;
  bool by_1024 = false;

  int64_t or_else(int64_t otherwise) const {
    const int64_t value = number.value_or(otherwise);
    return by_1024 ? kibi(value) : value;
  }
};

// A style as typed: [first][:[count]] and the format letter.
struct StyleText {
  StyleNumber first, count;
  bool colon = false;
  char format = 'h';
};

// `text` is a whole number of a style: nothing, [+|-]digits, either followed
// by "k".
NumberFault read_style_number(std::string_view text, StyleNumber& out) {
  if (text.ends_with('k')) {
    out.by_1024 = true;
    text.remove_suffix(1);
  }
  if (text.empty()) return NumberFault::none;
  if (!starts_number(text) || text.find_first_not_of("0123456789", 1) != std::string_view::npos) {
    return NumberFault::no_number;
  }
  const NumberRead<int64_t> read = read_decimal(text);
  if (read.fault == NumberFault::none) out.number = read.value;
  return read.fault;
}

NumberFault read_style(std::string_view style, StyleText& out) {
  if (!style.empty() && is_format(style.back())) {
    out.format = style.back();
    style.remove_suffix(1);
  }
  const size_t colon = style.find(':');
  if (colon == std::string_view::npos) return read_style_number(style, out.count);
  out.colon = true;
  const std::string_view tail = style.substr(colon + 1);
  if (tail.find(':') != std::string_view::npos) return NumberFault::no_number;
  const NumberFault head = read_style_number(style.substr(0, colon), out.first);
  return head != NumberFault::none ? head : read_style_number(tail, out.count);
}

// Every key from `first` to the end of the pool; a `first` left negative
// selects nothing valid, and the range check refuses it.
int64_t rest_of_pool(int64_t pool_size, int64_t first) {
  int64_t count;
  if (__builtin_sub_overflow(pool_size, first, &count)) return std::numeric_limits<int64_t>::max();
  return count;
}

// Key texts wipe themselves, as the keys do.
SecureString key_text(char format, const uint8_t* key, size_t length) {
  switch (format) {
    case 'b': return to_bin_string<SecureString>(key, key + length);
    case 'r':
      return base64::Encode<SecureString>(
          std::string_view(reinterpret_cast<const char*>(key), length));
    default: return to_hex_string<SecureString>(key, key + length);
  }
}

}  // namespace

NumberFault key_style_fault(std::string_view style) {
  StyleText ignored;
  return read_style(style, ignored);
}

KeyStyleRange parse_key_style(std::string_view style, int64_t pool_size) {
  StyleText text;
  const NumberFault fault = read_style(style, text);
  if (fault == NumberFault::out_of_range) {
    throw std::out_of_range("A number of the key style " + std::string(style) +
                            " is out of range.");
  }
  if (fault != NumberFault::none) {
    throw std::invalid_argument("Unreadable key style " + std::string(style) + ": it takes " +
                                std::string(kKeyStyleGrammar) + ".");
  }
  KeyStyleRange range;
  range.format = text.format;
  if (!text.colon) {
    range.count = text.count.or_else(1);
    return range;
  }
  range.first = text.first.or_else(0);
  // Counted from the end of the pool; a sum beyond 64 bits stays negative and
  // is refused by the range check.
  if (range.first < 0 && __builtin_add_overflow(range.first, pool_size, &range.first)) {
    range.first = std::numeric_limits<int64_t>::min();
  }
  range.count = text.count.or_else(rest_of_pool(pool_size, range.first));
  return range;
}

void check_style_range(const KeyStyleRange& range, int64_t keys) {
  if (range.count == 0) return;
  if (range.first < 0 || range.count < 0 || range.first >= keys ||
      range.count > keys - range.first) {
    throw Hinted<std::invalid_argument>(
        "Key style range lies outside the key pool of " + std::to_string(keys) + " keys.",
        "a number alone is a count of keys from key 0 (-s 5h: keys 0 to 4); first:count starts "
        "elsewhere (-s 417:1h: key 417), and a negative first counts back from the end (-s "
        "-1:1h: the last key).");
  }
}

// The default, and a format letter alone, name no key: they show the selected one.
std::string selected_key_style(std::string_view style, int64_t key_index) {
  if (style == kDefaultKeyStyle) return std::to_string(key_index) + ":1h";
  if (style.size() == 1 && is_format(style[0])) return std::to_string(key_index) + ":1" + style[0];
  return std::string(style);
}

KeyStyleRange process_style_option(const Tessaret& t) {
  return parse_key_style(t.styles.stdout_style, t.pool_size);
}

void format_output(const Tessaret& t) {
  const KeyStyleRange range = process_style_option(t);
  const auto key_bytes = static_cast<size_t>(t.key_bits / 8);
  const auto whole_keys = static_cast<int64_t>(t.key_pool.size() / key_bytes);
  check_style_range(range, std::min(t.pool_size, whole_keys));
  for (int64_t i = range.first; i < range.first + range.count; ++i) {
    const uint8_t* key = t.key_pool.data() + static_cast<size_t>(i) * key_bytes;
    std::cout << key_text(range.format, key, key_bytes) << '\n';
    flush_standard_output();
  }
}

}  // namespace jorv
