// SPDX-License-Identifier: Apache-2.0
// A walk drawn ahead of its harvest, on another thread: the PIN survey draws
// one trial's walk while the trial before it is harvested.
#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <pcg_random.hpp>
#include <vector>

#include "harvest/visited.h"

namespace jorv {

// Pixels of a walk in its order: the keys follow from them, so the memory is
// wiped when freed.
using WalkPixelBuffer = std::vector<uint32_t, CryptoPP::AllocatorWithCleanup<uint32_t>>;

// The first pixels of a walk, in order, and the walk's state after them.
struct DrawnWalk {
  WalkPixelBuffer pixels;
  pcg32 rng;
  VisitedSet visited;
  uint64_t duplicates = 0;
};

}  // namespace jorv
