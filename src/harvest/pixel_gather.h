// SPDX-License-Identifier: Apache-2.0
// Reading the pixels of a walk on a second thread. A walk reads its pixels
// from memory in random order; while one thread draws and locates the next
// pixels, another reads those located before.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace jorv {

// Packed colour of the stored pixel at `p`: red | green << 8 | blue << 16.
inline uint32_t read_pixel(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// How many pixels a walk fetches ahead of the one it reads: enough to cover
// reads from main memory.
inline constexpr size_t kPixelsAhead = 32;

// Starts fetching the pixel at `p` into the cache. A walk reads each pixel
// once, so the fetch is non-temporal: the lines go no further than the first
// level and leave the others to the visited set.
inline void prefetch_pixel(const uint8_t* p) {
  __builtin_prefetch(p, 0, 0);
  // A pixel's three bytes may straddle two cache lines.
  if ((reinterpret_cast<uintptr_t>(p) & 63) > 61) __builtin_prefetch(p + 2, 0, 0);
}

// Reads the pixels at from[0, n) into to[0, n), fetching ahead.
void read_pixels(const uint8_t* const* from, uint32_t* to, size_t n);

// A second thread that reads pixels for a walk, one job at a time.
class PixelGather {
 public:
  // Starts the thread. Throws std::system_error when none can be had.
  PixelGather();
  // Stops the thread once its job, if any, is done.
  ~PixelGather();
  PixelGather(const PixelGather&) = delete;
  PixelGather& operator=(const PixelGather&) = delete;

  // Has the other thread read the pixels at from[0, n) into to[0, n). The
  // arrays must stay untouched until wait() returns.
  void start(const uint8_t* const* from, uint32_t* to, size_t n);
  // Returns once the job started last is done.
  void wait();

  // False once waiting has had to sleep kMostSleeps times: the threads are
  // then sharing a core with other work, and the caller does better to read
  // its pixels itself.
  bool keeping_up() const { return sleeps_ < kMostSleeps; }

 private:
  static constexpr int kMostSleeps = 8;

  void serve();

  const uint8_t* const* from_ = nullptr;
  uint32_t* to_ = nullptr;
  size_t count_ = 0;
  bool stopping_ = false;
  int sleeps_ = 0;                   // waits of the caller that had to sleep
  std::atomic<uint32_t> posted_{0};  // jobs started
  std::atomic<uint32_t> done_{0};    // jobs finished
  std::thread thread_;               // started last, once every other member is set
};

}  // namespace jorv
