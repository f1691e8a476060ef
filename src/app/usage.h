// SPDX-License-Identifier: Apache-2.0
// What -h/--help and --version print.
#pragma once

#include <string>
#include <string_view>

namespace jorv {

// The usage text: synopsis, every option, the io-config codes, the ways to
// give a PIN, examples and exit statuses.
std::string_view usage_text();

// "tessaret X.Y.Z" and the versions of the libraries it was built with, one
// a line.
std::string version_text();

// If the first of the `argc` words is a help or version word, prints the
// answer on standard output and returns true.
bool answer_help_or_version(int argc, const char* const* argv);

}  // namespace jorv
