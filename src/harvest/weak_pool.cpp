// SPDX-License-Identifier: Apache-2.0

#include "harvest/weak_pool.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "harvest/mini_ent.h"

namespace jorv {
namespace {

// How rarely a pool of random bytes is flagged. Keys hold L = 12, 16, 24 or
// 32 bytes; a pool holds n < 2^29 keys (half of at most 2^32 pixels, four or
// more pixels a key).
// - A key of L random bytes takes at most t = max(1, L/16) distinct values
//   with probability at most C(256, t) * (t/256)^L: 256^-11 = 3.2e-27 for
//   L = 12, less for 16 and 24; 32640 * 128^-32 = 1.2e-63 for L = 32.
// - It repeats a pattern of p <= L/4 bytes with probability at most
//   sum over p of 256^(p - L) < 2 * 256^(-3L/4) <= 2 * 256^-9 = 4.2e-22.
// - It occurs three times in the pool with probability at most
//   C(n, 2) / 256^(2L) < 2^57 / 2^192 = 2.3e-41.
// - More than half of the keys count as repeats only if at least n/2 of
//   their 32-bit fingerprints (see mostly_repeats) meet an earlier one. The
//   likeliest case is a pool of two keys with equal fingerprints, 2^-32 =
//   2.3e-10; each further meeting needed multiplies that by less than
//   n / 2^32 < 1/8.
// So a pool of random bytes is flagged with probability below 2.4e-10, well
// under 1e-9. Pools of photographs are far from uniform (raw channel values,
// mostly even products), so no finer test of uniformity is made: only what
// is plainly degenerate, such as the identical keys of a flat image.

std::span<const uint8_t> key_at(std::span<const uint8_t> pool, size_t key_bytes, uint64_t index) {
  return pool.subspan(index * key_bytes, key_bytes);
}

bool same_key(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool occurs_three_times(std::span<const uint8_t> pool, size_t key_bytes, uint64_t index) {
  const auto selected = key_at(pool, key_bytes, index);
  int seen = 0;
  for (size_t at = 0; at + key_bytes <= pool.size(); at += key_bytes) {
    if (same_key(pool.subspan(at, key_bytes), selected) && ++seen == 3) return true;
  }
  return false;
}

uint32_t fingerprint(std::span<const uint8_t> key) {
  const uint64_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return static_cast<uint32_t>(hash ^ hash >> 32);
}

// Counts distinct keys through their 32-bit fingerprints in an open-addressed
// table, and stops as soon as more than half of the keys are known to be
// distinct. A collision of fingerprints counts two keys as one, a handful in
// the largest pools: far too few to tip the balance.
bool mostly_repeats(std::span<const uint8_t> pool, size_t key_bytes) {
  const size_t keys = pool.size() / key_bytes, enough = keys / 2 + 1;
  std::vector<uint32_t> table(std::bit_ceil(enough * 2), 0);
  const size_t mask = table.size() - 1;
  size_t distinct = 0;
  bool zero_seen = false;  // 0 marks a free slot, so that fingerprint is kept aside
  for (size_t i = 0; i < keys && distinct < enough; ++i) {
    const uint32_t print = fingerprint(key_at(pool, key_bytes, i));
    if (print == 0) {
      distinct += !zero_seen;
      zero_seen = true;
      continue;
    }
    size_t slot = print & mask;
    while (table[slot] != 0 && table[slot] != print) slot = (slot + 1) & mask;
    distinct += table[slot] == 0;
    table[slot] = print;
  }
  return distinct < enough;
}

}  // namespace

bool has_few_byte_values(std::span<const uint8_t> key) {
  std::bitset<256> seen;
  for (const uint8_t byte : key) seen.set(byte);
  return seen.count() <= std::max<size_t>(1, key.size() / 16);
}

bool repeats_short_pattern(std::span<const uint8_t> key) {
  for (size_t period = 1; period <= key.size() / 4; ++period) {
    if (std::equal(key.begin() + period, key.end(), key.begin())) return true;
  }
  return false;
}

std::optional<std::string_view> weak_pool_reason(std::span<const uint8_t> pool, size_t key_bytes,
                                                 std::span<const uint64_t> used) {
  if (key_bytes == 0 || pool.size() < key_bytes) return std::nullopt;
  for (const uint64_t index : used) {
    if (has_few_byte_values(key_at(pool, key_bytes, index)))
      return "the selected key is made of very few distinct byte values";
    if (repeats_short_pattern(key_at(pool, key_bytes, index)))
      return "the selected key repeats a short pattern of bytes";
    if (occurs_three_times(pool, key_bytes, index))
      return "the selected key occurs three times or more in the key pool";
  }
  if (mostly_repeats(pool, key_bytes)) return "most keys of the key pool repeat one another";
  return std::nullopt;
}

PoolBias measure_pool_bias(std::span<const uint8_t> pool) {
  PoolBias bias;
  bias.bytes = pool.size();
  if (pool.empty()) return bias;
  uint64_t ones = 0;
  for (const uint8_t byte : pool) ones += static_cast<uint64_t>(std::popcount(byte));
  const double bits = 8.0 * static_cast<double>(pool.size());
  bias.one_bits = static_cast<double>(ones) / bits;
  bias.deviations = std::abs(static_cast<double>(ones) - bits / 2) / (std::sqrt(bits) / 2);
  bias.serial_corr = MiniEnt().analyze(pool).at("Serial-Corr");
  bias.serial_limit = 5 / std::sqrt(static_cast<double>(pool.size()));
  return bias;
}

bool ones_biased(const PoolBias& bias) { return bias.deviations > 5; }

// A pool too short to have a serial correlation (nan) is not called correlated.
bool serially_correlated(const PoolBias& bias) {
  return std::abs(bias.serial_corr) > bias.serial_limit;
}

}  // namespace jorv
