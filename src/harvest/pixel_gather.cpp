// SPDX-License-Identifier: Apache-2.0

#include "harvest/pixel_gather.h"

namespace jorv {
namespace {

// Rounds of spinning before a waiting thread sleeps: a step of the walk
// takes a few microseconds when both threads have a core of their own.
constexpr int kSpins = 4000;

// Spins until `counter` differs from `seen`; false if it did not in time.
bool spin_for_change(const std::atomic<uint32_t>& counter, uint32_t seen) {
  for (int i = 0; i < kSpins; ++i) {
    if (counter.load(std::memory_order_acquire) != seen) return true;
    __builtin_ia32_pause();
  }
  return false;
}

// Waits until `counter` differs from `seen`; returns its new value.
uint32_t await_change(const std::atomic<uint32_t>& counter, uint32_t seen) {
  if (!spin_for_change(counter, seen)) counter.wait(seen, std::memory_order_acquire);
  return counter.load(std::memory_order_acquire);
}

}  // namespace

void read_pixels(const uint8_t* const* from, uint32_t* to, size_t n) {
  for (size_t i = 0; i < n && i < kPixelsAhead; ++i) prefetch_pixel(from[i]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kPixelsAhead < n) prefetch_pixel(from[i + kPixelsAhead]);
    to[i] = read_pixel(from[i]);
  }
}

PixelGather::PixelGather() : thread_(&PixelGather::serve, this) {}

PixelGather::~PixelGather() {
  wait();
  stopping_ = true;
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  thread_.join();
}

void PixelGather::start(const uint8_t* const* from, uint32_t* to, size_t n) {
  from_ = from;
  to_ = to;
  count_ = n;
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
}

void PixelGather::wait() {
  const uint32_t posted = posted_.load(std::memory_order_relaxed);
  for (uint32_t done = done_.load(std::memory_order_acquire); done != posted;) {
    if (!spin_for_change(done_, done)) {
      ++sleeps_;
      done_.wait(done, std::memory_order_acquire);
    }
    done = done_.load(std::memory_order_acquire);
  }
}

void PixelGather::serve() {
  for (uint32_t seen = 0;;) {
    seen = await_change(posted_, seen);
    if (stopping_) return;
    read_pixels(from_, to_, count_);
    done_.store(seen, std::memory_order_release);
    done_.notify_one();
  }
}

}  // namespace jorv
