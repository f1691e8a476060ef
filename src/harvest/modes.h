// SPDX-License-Identifier: Apache-2.0
// The harvest modes and the pixels each takes for one key. The harvest
// functions themselves are members of the run object, in modes.cpp.
#pragma once

#include <cstdint>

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

}  // namespace jorv
