// SPDX-License-Identifier: Apache-2.0
// The io-config of a crypt run: where it reads its input and where its result
// goes, read once from a two-character code such as "01" or "f_".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jorv {

// Where a crypt run reads: base64 text lines on standard input (code "0"), or
// the file of -text ("f").
enum class InputForm { text_stdin, file };

// Where a crypt run's result goes: base64 text lines on standard output (code
// "1"), nowhere ("_"), or the file of -output ("f").
enum class OutputForm { text_stdout, none, file };

struct IoConfig {
  InputForm input = InputForm::text_stdin;
  OutputForm output = OutputForm::text_stdout;

  // The settings that `code` names: an input character ("0" or "f") then an
  // output character ("1", "_" or "f"). nullopt for any other text, whose
  // sides would be a guess.
  static std::optional<IoConfig> from_code(std::string_view code);
  // The two-character code of these settings, as messages show it.
  std::string code() const;

  bool operator==(const IoConfig&) const = default;
};

}  // namespace jorv
