// SPDX-License-Identifier: Apache-2.0
// What -age-identity adds to a run once the key is derived: HKDF-SHA-256, one
// X25519 base-point multiplication and two Bech32 texts.
//   tessaret_bench --benchmark_filter=AgeIdentity
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypt/age_identity.h"

namespace jorv {
namespace {

void BM_AgeIdentity(benchmark::State& state) {
  std::vector<uint8_t> key(32);
  for (auto _ : state) {
    ++key[0];  // a new key each time, as each run has its own
    const AgeIdentity age = age_identity(key);
    benchmark::DoNotOptimize(age.recipient.data());
  }
}
BENCHMARK(BM_AgeIdentity)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace jorv
