// SPDX-License-Identifier: Apache-2.0
// The program as age-plugin-tessaret: age starts it with
// "--age-plugin=identity-v1" as its first word (whatever its name), and the
// conversation of plugin/identity_v1.h runs over standard input and output,
// with keys made by the harvest exactly as -age-identity makes them.
#pragma once

#include <string_view>

namespace jorv {

// Whether `word`, the first after the program's name, starts the plugin.
bool is_age_plugin_flag(std::string_view word);

// Runs the plugin for the `argc` words of `argv` (the flag first) and
// returns the exit status. Refuses, with status 1 and "Exception: " on
// standard error, a state machine other than identity-v1 and any further
// word. Reads the environment variable TESSARET_PIN_FILE, and no other.
int run_age_plugin(int argc, const char* const* argv);

}  // namespace jorv
