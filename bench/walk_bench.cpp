// SPDX-License-Identifier: Apache-2.0
// The pixel walk and the harvest modes on a 12 MP image held in memory:
// the time per drawn pixel (the time/pixel counter, in seconds).
//   tessaret_bench --benchmark_filter=Walk
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "app/tessaret.h"

namespace jorv {
namespace {

constexpr uint64_t kWidth = 4000, kHeight = 3000;
// A default run: lowxor, 1024 keys of 256 bits.
constexpr uint64_t kDefaultPixels = 1024 * 768;

// A run over a 4000 x 3000 image of noise, PIN 123456 (a quarter-turned view).
std::unique_ptr<Tessaret> noise_run() {
  const char* argv[] = {"-p", "123456", "-e"};
  auto t = std::make_unique<Tessaret>(3, argv);
  const uint64_t bytes = kWidth * kHeight * 3;
  Raster noise = allocate_raster(bytes);  // as the image readers allocate it
  uint32_t x = 2463534242u;
  for (uint64_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise[i] = static_cast<uint8_t>(x);
  }
  t->image.adopt(std::move(noise), kWidth, kHeight);
  t->total_pixels = t->image.size();
  return t;
}

Tessaret& shared_run() {
  static const std::unique_ptr<Tessaret> run = noise_run();
  return *run;
}

void set_pixel_counter(benchmark::State& state, uint64_t pixels) {
  state.counters["time/pixel"] = benchmark::Counter(
      static_cast<double>(pixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The walk alone: a fresh walk and the 786,432 distinct pixels of a default
// run, one at a time and in the batches the harvest modes take.
void BM_Walk(benchmark::State& state) {
  Tessaret& t = shared_run();
  for (auto _ : state) {
    t.process_pin();
    uint32_t sum = 0;
    for (uint64_t i = 0; i < kDefaultPixels; ++i) sum ^= t.get_next_pixel();
    benchmark::DoNotOptimize(sum);
  }
  set_pixel_counter(state, kDefaultPixels);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);

void BM_WalkBatched(benchmark::State& state) {
  Tessaret& t = shared_run();
  std::array<uint32_t, 1024> batch;
  for (auto _ : state) {
    t.process_pin();
    uint32_t sum = 0;
    for (uint64_t i = 0; i < kDefaultPixels; i += batch.size()) {
      t.walk.next_pixels(batch);
      for (const uint32_t pixel : batch) sum ^= pixel;
    }
    benchmark::DoNotOptimize(sum);
  }
  set_pixel_counter(state, kDefaultPixels);
}
BENCHMARK(BM_WalkBatched)->Unit(benchmark::kMillisecond);

// One mode with 256-bit keys, its pool sized to draw about as many pixels as
// a default run, so that the figures compare per pixel.
void BM_WalkMode(benchmark::State& state, std::string mode) {
  Tessaret& t = shared_run();
  t.key_bits = 256;
  t.set_mode(mode);
  t.pool_size = static_cast<int64_t>(kDefaultPixels / t.pixels_per_key);
  for (auto _ : state) {
    t.process_pin();
    (t.*t.harvesters.at(t.mode))(WalkThreads::one);
    benchmark::DoNotOptimize(t.key_pool.data());
  }
  set_pixel_counter(state, t.visited.size());
}
BENCHMARK_CAPTURE(BM_WalkMode, lowxor, "lowxor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkMode, pixelxor, "pixelxor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkMode, lowmerge, "lowmerge")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkMode, product, "product")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkMode, colorcode, "colorcode")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkMode, simplepix, "simplepix")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorv
