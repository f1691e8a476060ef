// SPDX-License-Identifier: Apache-2.0
// Plainly degenerate key pools: keys a photograph with too little detail
// gives, such as the identical keys of a flat grey image, which anyone could
// guess without the image or the PIN. Keys are never changed by this check;
// it only tells whether they are fit to encrypt with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace jorv {

// Why the keys `used` (indices below the number of whole keys in `pool`) of a
// pool of `key_bytes`-byte keys, stored back to back, are too weak to
// encrypt with, as a fixed text such as "the selected key is made of very few
// distinct byte values"; nullopt when they are fit. Bytes past the last whole
// key are ignored.
std::optional<std::string_view> weak_pool_reason(std::span<const uint8_t> pool, size_t key_bytes,
                                                 std::span<const uint64_t> used);

// True when `key` is made of so few distinct byte values that it is plainly
// degenerate: at most one for every sixteen bytes of the key, or just one.
bool has_few_byte_values(std::span<const uint8_t> key);

// True when `key` is a pattern of at most a quarter of its length repeated,
// such as 80 00 80 00 ...
bool repeats_short_pattern(std::span<const uint8_t> key);

// How far a pool's bytes are from uniform: the share of one bits, and how
// many standard deviations (sqrt(bits) / 2) that is from half; the serial
// correlation of its bytes (as the statistics table shows it), and the size
// it may reach in a uniform pool of that many bytes, 5 / sqrt(bytes).
struct PoolBias {
  uint64_t bytes = 0;
  double one_bits = 0.5;
  double deviations = 0;
  double serial_corr = 0;
  double serial_limit = 0;
};

// Measures every byte of `pool`.
PoolBias measure_pool_bias(std::span<const uint8_t> pool);

// True when the one bits lie more than 5 standard deviations from half.
bool ones_biased(const PoolBias& bias);
// True when the serial correlation's size exceeds 5 / sqrt(bytes).
bool serially_correlated(const PoolBias& bias);

}  // namespace jorv
