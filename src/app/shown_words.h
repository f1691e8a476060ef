// Command-line words as error messages show them. A word that the user may
// have meant as a PIN, a session key or a key (typed without its option, or
// glued to it) is shown as one "*" per character, like the PIN in reports.
#pragma once

#include <string>
#include <string_view>

namespace jorv {

// A positional word that names no file: shown as typed when it looks like a
// file name (it holds a "/" or ends in .jpg, .jpeg, .png or .ppm, any case),
// masked otherwise.
std::string shown_path_word(std::string_view word);

// A word that starts with "-" and is no option: shown as typed when it holds
// only dashes and letters and is not "-p", "-k" or "-y" with text glued on;
// otherwise the leading dashes and the letter after them stay, the rest is
// masked ("-p12345678" shows as "-p********").
std::string shown_switch_word(std::string_view word);

// A value that should have been a name (the mode): shown as typed when it
// holds only letters, masked otherwise.
std::string shown_name_word(std::string_view word);

}  // namespace jorv
