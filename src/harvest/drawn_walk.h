// SPDX-License-Identifier: Apache-2.0
// A walk drawn ahead of its harvest, on another thread: the surveys draw
// the walks of later trials while a trial is harvested.
#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <functional>
#include <pcg_random.hpp>
#include <span>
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

// Draws the first pixels of a walk fixed beforehand, seeded with the W it is
// given (empty without a work level), into the buffers of `spare`. Any
// thread may call it while the images stay as they are.
using WalkDrawer = std::function<DrawnWalk(std::span<const uint8_t> work, DrawnWalk spare)>;

}  // namespace jorv
