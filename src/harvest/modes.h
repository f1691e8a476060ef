// SPDX-License-Identifier: Apache-2.0
// The six harvest modes: each condenses the pixels of one walk into key
// bytes appended to a pool, and the pixels each takes for one key.
#pragma once

#include <cstdint>

#include "crypt/secure.h"
#include "harvest/walk.h"

namespace jorv {

enum class Mode : uint32_t {
  none = 0,
  lowxor = 1,
  pixelxor = 2,
  lowmerge = 3,
  product = 4,
  colorcode = 5,
  simplepix = 6,
};

// Pixels a key of `key_bits` bits takes in `mode`; 0 for Mode::none. Part of
// the keys: the pool a harvest draws depends on it.
uint64_t pixels_per_key_for(Mode mode, int32_t key_bits);

// The size of one harvest: its steps, pixels_per_key * pool_size, and the
// bytes of the pool's whole keys, pool_size * key_bits / 8, which colorcode
// completes a short last key to.
struct HarvestSize {
  uint64_t steps = 0;
  uint64_t pool_bytes = 0;
};
HarvestSize harvest_size(uint64_t pixels_per_key, int64_t pool_size, int32_t key_bits);

// Pixels a harvest of `size` takes from its walk in `mode`: one a step, but
// one for three steps in simplepix (colorcode's completing pixel aside).
uint64_t harvest_pixel_count(Mode mode, const HarvestSize& size);

// The harvest modes. Each makes size.steps steps over `walk`, started (a new
// pixel each step; simplepix one per three steps, and colorcode one more to
// complete a short last key), and appends the key bytes they make to `pool`.
// With WalkThreads::two a long walk reads most of its pixels on a second
// thread. Keys depend on every rule of these. The errors of the walk pass.
void harvest_lowxor(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                    WalkThreads threads);
void harvest_pixelxor(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                      WalkThreads threads);
void harvest_lowmerge(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                      WalkThreads threads);
void harvest_product(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                     WalkThreads threads);
void harvest_colorcode(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                       WalkThreads threads);
void harvest_simplepixel(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                         WalkThreads threads);

// The harvest of `mode`, as above. Throws std::invalid_argument for
// Mode::none, which harvests nothing.
void harvest_mode(Mode mode, PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                  WalkThreads threads);

}  // namespace jorv
