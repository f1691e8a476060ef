// SPDX-License-Identifier: Apache-2.0

#include "app/shown_words.h"

#include <algorithm>

#include "image/pixmap.h"

namespace jorv {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool looks_like_file_name(std::string_view word) {
  return word.find('/') != std::string_view::npos || image_format_of(word) != ImageFormat::unknown;
}

// The options whose values are secrets: the PIN, the key and the session key.
bool glued_to_secret_option(std::string_view word) {
  return word.size() > 2 && word[0] == '-' && (word[1] == 'p' || word[1] == 'k' || word[1] == 'y');
}

// Six characters or more, at least half of them digits: a PIN, a key or a
// session key rather than a mistyped option or mode name.
bool may_be_secret(std::string_view text) {
  const auto digits =
      std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return text.size() >= 6 && static_cast<size_t>(digits) * 2 >= text.size();
}

std::string masked_after(std::string_view word, size_t shown) {
  std::string text(word.substr(0, shown));
  text.append(word.size() - text.size(), '*');
  return text;
}

}  // namespace

std::string shown_path_word(std::string_view word) {
  return looks_like_file_name(word) ? std::string(word) : masked_after(word, 0);
}

std::string shown_switch_word(std::string_view word) {
  const size_t dashes = std::min(word.find_first_not_of('-'), word.size());
  if (!glued_to_secret_option(word) && !may_be_secret(word.substr(dashes)))
    return std::string(word);
  const bool letter_follows = dashes < word.size() && is_letter(word[dashes]);
  return masked_after(word, dashes + (letter_follows ? 1 : 0));
}

std::string shown_name_word(std::string_view word) {
  return may_be_secret(word) ? masked_after(word, 0) : std::string(word);
}

}  // namespace jorv
