// SPDX-License-Identifier: Apache-2.0

#include "harvest/seed_sequence.h"

#include <algorithm>

namespace jorv {
namespace {

uint32_t fold(uint32_t a) { return a ^ (a >> 27); }

}  // namespace

// The two passes of the standard seed sequence for an output of four words
// (its t = 1, p = 1, q = 2). Keys depend on every constant here, so they must
// never change.
std::array<uint32_t, 4> mix_seed(std::span<const uint32_t> values) {
  std::array<uint32_t, 4> out;
  out.fill(0x8b8b8b8b);
  const size_t s = values.size();
  const size_t m = std::max<size_t>(s + 1, 4);
  for (size_t k = 0; k < m; ++k) {
    const uint32_t r1 = 1664525u * fold(out[k % 4] ^ out[(k + 1) % 4] ^ out[(k + 3) % 4]);
    uint32_t r2 = r1 + static_cast<uint32_t>(k == 0 ? s : k % 4);
    if (k > 0 && k <= s) r2 += values[k - 1];
    out[(k + 1) % 4] += r1;
    out[(k + 2) % 4] += r2;
    out[k % 4] = r2;
  }
  for (size_t k = m; k < m + 4; ++k) {
    const uint32_t r3 = 1566083941u * fold(out[k % 4] + out[(k + 1) % 4] + out[(k + 3) % 4]);
    const uint32_t r4 = r3 - static_cast<uint32_t>(k % 4);
    out[(k + 1) % 4] ^= r3;
    out[(k + 2) % 4] ^= r4;
    out[k % 4] = r4;
  }
  return out;
}

}  // namespace jorv
