// SPDX-License-Identifier: Apache-2.0
// The sealing passes in memory, apart from file reading and writing: what an
// encryption costs at the least.
//   tessaret_bench --benchmark_filter=Seal
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypt/container.h"
#include "support/reference_ciphers.h"

namespace jorv {
namespace {

constexpr size_t kPlainBytes = size_t{64} << 20;

// Input and output start at the same address, and the buffer has kTagSize bytes to spare behind
// the plaintext. From the second iteration on, the input is the previous output; only its length
// matters here.
template <class Seal>
void seal_in_place(benchmark::State& state, Seal seal) {
  const std::vector<uint8_t> key(32, 0x42), iv(kXChaChaIvSize, 0x24);
  std::string buffer(kPlainBytes + kTagSize, 'p');
  for (auto _ : state) {
    seal(key, iv, std::string_view(buffer).substr(0, kPlainBytes), buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  // Only plaintext counts; the tag is left out, as in seal_in_pieces(), so the figures compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainBytes));
}

void BM_SealAesGcm(benchmark::State& state) {
  seal_in_place(state, [](ByteView k, ByteView v, std::string_view in, char* out) {
    gcm_seal(k, v, in, out);
  });
}
BENCHMARK(BM_SealAesGcm)->Unit(benchmark::kMillisecond);

void BM_SealXChaCha20Poly1305(benchmark::State& state) {
  seal_in_place(state, [](ByteView k, ByteView v, std::string_view in, char* out) {
    xchacha_seal(k, v, in, out);
  });
}
BENCHMARK(BM_SealXChaCha20Poly1305)->Unit(benchmark::kMillisecond);

// The pass that file encryption runs, in the pieces it reads.
void seal_in_pieces(benchmark::State& state, Cipher cipher) {
  // Must divide kPlainBytes, because the loop below has no shorter last piece: 64 MiB / 2 MiB
  // makes exactly 32 calls.
  constexpr size_t kPiece = size_t{2} << 20;
  const std::vector<uint8_t> key(32, 0x42), iv(kXChaChaIvSize, 0x24);
  std::string buffer(kPlainBytes + kTagSize, 'p');
  for (auto _ : state) {
    // A pass is built per iteration, so setting up the cipher with its key is timed too. The order
    // is start() with the IV, process() for the pieces in sequence, then seal_tag().
    CipherPass pass(cipher, true, key);
    pass.start(iv);
    for (size_t at = 0; at < kPlainBytes; at += kPiece)
      pass.process(buffer.data() + at, kPiece, buffer.data() + at);
    // The tag lands directly behind the last piece, in the extra kTagSize bytes.
    pass.seal_tag(buffer.data() + kPlainBytes);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainBytes));
}

// Same cipher and amount of data as BM_SealAesGcm, so the difference shows what working in pieces
// costs.
void BM_PassAesGcm(benchmark::State& state) { seal_in_pieces(state, Cipher::aes_gcm); }
BENCHMARK(BM_PassAesGcm)->Unit(benchmark::kMillisecond);

void BM_PassXChaCha20Poly1305(benchmark::State& state) { seal_in_pieces(state, Cipher::xchacha); }
BENCHMARK(BM_PassXChaCha20Poly1305)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorv
