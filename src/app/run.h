// The run sequence after the command line has been read.
#pragma once

#include <exception>
#include <string>

#include "app/tessaret.h"

namespace jorv {

// Harvests (unless a key was given) and prints the run report and the key,
// then runs the one crypt operation asked for. Throws whatever a step throws.
void run(Tessaret& tessaret);

// The hint line ("Hint: ...", ended by a line feed) to print before the
// message of `e`, or an empty text. `t` is null when the command line failed.
std::string failure_hint(const std::exception& e, const Tessaret* t);

}  // namespace jorv
