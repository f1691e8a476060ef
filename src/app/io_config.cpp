// SPDX-License-Identifier: Apache-2.0

#include "app/io_config.h"

#include <cstddef>
#include <utility>

namespace jorv {
namespace {

// Each side's characters, the one table both directions read.
constexpr std::pair<char, InputForm> kInputs[] = {
    {'0', InputForm::text_stdin},
    {'f', InputForm::file},
};
// 'f' stands in both tables, so a character means something only together with its side: the first
// position of a code is looked up in kInputs, the second here.
constexpr std::pair<char, OutputForm> kOutputs[] = {
    {'1', OutputForm::text_stdout},
    {'_', OutputForm::none},
    {'f', OutputForm::file},
};

// The table's length is deduced from the array, so one search serves both sides; a character not
// listed gives nullopt.
template <class Form, size_t N>
std::optional<Form> form_of(const std::pair<char, Form> (&table)[N], char c) {
  for (const auto& [character, form] : table) {
    if (character == c) return form;
  }
  return std::nullopt;
}

template <class Form, size_t N>
char character_of(const std::pair<char, Form> (&table)[N], Form form) {
  for (const auto& [character, each] : table) {
    if (each == form) return character;
  }
  return '?';  // unreachable: every form has its character
}

}  // namespace

std::optional<IoConfig> IoConfig::from_code(std::string_view code) {
  // Must come before the indexing below, which needs both characters; an empty code ends here too.
  if (code.size() != 2) return std::nullopt;
  const auto input = form_of(kInputs, code[0]);
  const auto output = form_of(kOutputs, code[1]);
  if (!input || !output) return std::nullopt;
  return IoConfig{*input, *output};
}

// Inverse of from_code: input file with output none gives "f_".
std::string IoConfig::code() const {
  return {character_of(kInputs, input), character_of(kOutputs, output)};
}

}  // namespace jorv
