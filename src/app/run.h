// The run sequence after the command line has been read.
#pragma once

#include "app/tessaret.h"

namespace jorv {

// Harvests (unless a key was given) and prints the run report and the key,
// then runs the one crypt operation asked for. Throws whatever a step throws.
void run(Tessaret& tessaret);

}  // namespace jorv
