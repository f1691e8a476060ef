// A walk drawn ahead of its harvest, on another thread: the PIN survey draws
// one trial's walk while the trial before it is harvested.
#pragma once

#include <cstdint>
#include <pcg_random.hpp>
#include <vector>

#include "harvest/visited.h"

namespace jorv {

// The first pixels of a walk, in order, and the walk's state after them.
struct DrawnWalk {
  std::vector<uint32_t> pixels;
  pcg32 rng;
  VisitedSet visited;
  uint64_t duplicates = 0;
};

}  // namespace jorv
