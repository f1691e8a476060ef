// SPDX-License-Identifier: Apache-2.0
// Mixing of the walk's seed material into the four words that seed PCG32.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace jorv {

// Returns the four words that std::seed_seq over `values` generates for a
// four-word range. Unlike std::seed_seq it keeps no copy of the values, so seed
// material built from a PIN stays in the caller's wiping buffer.
std::array<uint32_t, 4> mix_seed(std::span<const uint32_t> values);

}  // namespace jorv
