// SPDX-License-Identifier: Apache-2.0
// Standard input, output and error when the program may have been started
// with some of them closed.
#pragma once

#include <optional>
#include <string_view>

namespace jorv {

// Opens each of descriptors 0, 1 and 2 that is closed (standard input to an
// empty pipe, the others to /dev/null) and remembers which were, so that no
// file the program opens later takes their numbers (a spool as descriptor 1
// would receive what is meant for standard output). Call first thing in
// main. Failures are ignored.
void open_closed_standard_streams() noexcept;

// When `fd` is 0, 1 or 2 and was closed at start: "standard input is closed",
// "standard output is closed" or "standard error is closed". Nothing
// otherwise.
std::optional<std::string_view> closed_at_start(int fd);

// "standard input is closed" when `fd`, a file the program opened by path
// (/dev/stdin, /proc/self/fd/0), is standard input and that was closed at
// start. Nothing otherwise.
std::optional<std::string_view> reaches_closed_standard_input(int fd);

// Throws std::invalid_argument "Unable to read standard input: standard
// input is closed" when standard input was closed at start.
void require_standard_input();

// Throws std::invalid_argument "Unable to write standard output: standard
// output is closed" when standard output was closed at start.
void require_standard_output();

// Ends the process as SIGPIPE does by default (status 141 in a shell), as
// `cat` ends when the reader of its output goes away. For the entry point,
// once everything has been cleaned up.
[[noreturn]] void end_as_closed_pipe();

}  // namespace jorv
