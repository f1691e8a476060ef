// SPDX-License-Identifier: Apache-2.0
// Uniform draws of walk indices from a closed range.
#pragma once

#include <bit>
#include <cstdint>

namespace jorv {

// Draws by taking the top bits of each generator output and rejecting values
// above the range. Keys depend on this exact rule (not on any library's
// distribution), so it must never change.
struct PixelDistribution {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;

  template <class Engine>
  uint32_t operator()(Engine& rng) const {
    const uint32_t span = high - low;
    if (span == 0) return low;
    const int shift = 32 - std::bit_width(span);
    for (;;) {
      const uint32_t u = static_cast<uint32_t>(rng()) >> shift;
      if (u <= span) return low + u;
    }
  }
};

}  // namespace jorv
