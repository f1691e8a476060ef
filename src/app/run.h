// SPDX-License-Identifier: Apache-2.0
// The run sequence after the command line has been read.
#pragma once

#include <exception>
#include <string>

#include "app/tessaret.h"

namespace jorv {

// Harvests (unless a key was given) and prints the run report and the key,
// then runs the one crypt operation asked for, saying first on standard error
// when its input is read from a terminal. Throws whatever a step throws.
void run(Tessaret& tessaret);

// Prints the failure `e` on standard error: its hint line, if any, then
// "Exception: <message>" and a line end. `t` is null when the command line
// failed.
void report_failure(const std::exception& e, const Tessaret* t);

// The hint line ("Hint: ...", ended by a line feed) to print before the
// message of `e`, or an empty text. `t` is null when the command line failed.
std::string failure_hint(const std::exception& e, const Tessaret* t);

}  // namespace jorv
