#include "app/key_report.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "app/tessaret.h"
#include "crypt/base64.h"
#include "crypt/encoding.h"
#include "crypt/file_writing.h"

namespace jorv {
namespace {

bool starts_number(std::string_view text) {
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+');
}

// Multiplies by 1024, saturating: a range that far out is refused anyway.
int64_t kibi(int64_t number) {
  int64_t product;
  if (!__builtin_mul_overflow(number, int64_t{1024}, &product)) return product;
  return number < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// A decimal number if `text` starts like one (conversion errors pass), else
// `otherwise`; times 1024 when the text holds a "k" anywhere.
int64_t style_number(std::string_view text, int64_t otherwise) {
  const int64_t number = starts_number(text) ? std::stoll(std::string(text)) : otherwise;
  return text.find('k') != std::string_view::npos ? kibi(number) : number;
}

char style_format(std::string_view style) {
  const char last = style.empty() ? 'h' : style.back();
  return last == 'b' || last == 'r' ? last : 'h';
}

// Every key from `first` to the end of the pool; a `first` left negative
// selects nothing valid, and the range check refuses it.
int64_t rest_of_pool(int64_t pool_size, int64_t first) {
  int64_t count;
  if (__builtin_sub_overflow(pool_size, first, &count)) return std::numeric_limits<int64_t>::max();
  return count;
}

std::string key_text(char format, const uint8_t* key, size_t length) {
  switch (format) {
    case 'b': return to_bin_string(key, key + length);
    case 'r': return base64::Encode(std::string_view(reinterpret_cast<const char*>(key), length));
    default: return to_hex_string(key, key + length);
  }
}

}  // namespace

KeyStyleRange parse_key_style(std::string_view style, int64_t pool_size) {
  KeyStyleRange range;
  range.format = style_format(style);
  const size_t colon = style.find(':');
  if (colon == std::string_view::npos) {
    range.first = 0;
    range.count = style_number(style, 1);
    return range;
  }
  const std::string_view head = style.substr(0, colon);
  const std::string_view tail = style.substr(colon + 1);
  range.first = style_number(head, 0);
  // Counted from the end of the pool; a sum beyond 64 bits stays negative and
  // is refused by the range check.
  if (range.first < 0 && __builtin_add_overflow(range.first, pool_size, &range.first)) {
    range.first = std::numeric_limits<int64_t>::min();
  }
  range.count = style_number(tail, rest_of_pool(pool_size, range.first));
  return range;
}

void check_style_range(const KeyStyleRange& range, int64_t keys) {
  if (range.count == 0) return;
  if (range.first < 0 || range.count < 0 || range.first >= keys ||
      range.count > keys - range.first) {
    throw std::invalid_argument("Key style range lies outside the key pool.");
  }
}

std::string selected_key_style(std::string_view style, int64_t key_index) {
  if (style != kDefaultKeyStyle || key_index == 0) return std::string(style);
  return std::to_string(key_index) + ":1h";
}

KeyStyleRange process_style_option(const Tessaret& t) {
  return parse_key_style(t.styles.at("s"), t.pool_size);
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
