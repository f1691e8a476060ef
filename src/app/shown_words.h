// SPDX-License-Identifier: Apache-2.0
// Command-line words as error messages show them. A word that the user may
// have meant as a PIN, a session key or a key (typed without its option, or
// glued to it) is shown as one "*" per character, like the PIN in reports.
#pragma once

#include <string>
#include <string_view>

namespace jorv {

// A positional word that names no file: shown as typed when it looks like a
// file name (it holds a "/" or ends in an image suffix, see image_format_of),
// masked otherwise.
std::string shown_path_word(std::string_view word);

// A word that starts with "-" and is no option: shown as typed ("-io_config")
// unless it is "-p", "-k" or "-y" with text glued on, or what follows its
// dashes has six characters or more, half of them digits at least; then the
// leading dashes and a letter after them stay and the rest is masked
// ("-p12345678" shows as "-p********").
std::string shown_switch_word(std::string_view word);

// A value that should have been a name (the mode): shown as typed ("pixel2")
// unless it has six characters or more, half of them digits at least.
std::string shown_name_word(std::string_view word);

}  // namespace jorv
