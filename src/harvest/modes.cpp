// SPDX-License-Identifier: Apache-2.0
// The six harvest modes: each condenses the pixels of one walk into key bytes
// appended to a pool. The bytes, their order and their count are the keys;
// none of these rules may ever change.
#include "harvest/modes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace jorv {

// pixelxor divides in single precision on purpose: keys depend on the
// rounding it gives.
uint64_t pixels_per_key_for(Mode mode, int32_t key_bits) {
  const uint64_t bits = static_cast<uint64_t>(key_bits);
  switch (mode) {
    case Mode::lowxor: return bits * 3;
    case Mode::pixelxor: return static_cast<uint64_t>(static_cast<float>(key_bits) / 2.6666667f);
    case Mode::lowmerge:
    case Mode::product:
    case Mode::simplepix: return (bits + 7) / 8;
    case Mode::colorcode: return (bits + 23) / 24;
    case Mode::none: break;
  }
  return 0;
}

namespace {

// The pixels of one harvest, drawn from the walk in batches. A harvest names
// how many it takes, so the walk never draws an index past its last pixel.
class WalkPixels {
 public:
  WalkPixels(PixelWalk& walk, uint64_t count, WalkThreads threads) : walk_(walk), left_(count) {
    if (threads != WalkThreads::two || count < kGatherFrom) return;
    try {
      gather_.emplace();
    } catch (const std::system_error&) {
      // No second thread: this one reads every pixel.
    }
  }

  uint32_t next() {
    if (next_ == filled_) refill();
    return batch_[next_++];
  }

 private:
  void refill() {
    next_ = 0;
    filled_ = static_cast<size_t>(std::min<uint64_t>(batch_.size(), left_));
    left_ -= filled_;
    if (filled_ > 0) {
      const bool two = gather_ && gather_->keeping_up();
      walk_.next_pixels(std::span(batch_.data(), filled_), two ? &*gather_ : nullptr);
    } else {  // past the count: one at a time, as the walk gives them
      batch_[0] = walk_.next();
      filled_ = 1;
    }
  }

  // Walks this long read their pixels on two threads; a shorter one would
  // spend more on starting the second than it saves.
  static constexpr uint64_t kGatherFrom = 65536;

  PixelWalk& walk_;
  uint64_t left_;
  std::optional<PixelGather> gather_;
  std::array<uint32_t, 4096> batch_;
  size_t next_ = 0, filled_ = 0;
};

uint8_t red(uint32_t pixel) { return pixel & 0xFF; }
uint8_t green(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
uint8_t blue(uint32_t pixel) { return (pixel >> 16) & 0xFF; }
uint8_t channel_xor(uint32_t pixel) { return red(pixel) ^ green(pixel) ^ blue(pixel); }
uint8_t channel(uint32_t pixel, uint64_t which) { return (pixel >> (8 * which)) & 0xFF; }

uint8_t lowmerge_byte(uint32_t pixel, int phase) {
  const uint8_t r = red(pixel), g = green(pixel), b = blue(pixel);
  switch (phase) {
    case 0: return (b & 3) << 6 | (g & 7) << 3 | (r & 7);
    case 1: return (r & 3) << 6 | (b & 7) << 3 | (g & 7);
    default: return (g & 3) << 6 | (r & 7) << 3 | (b & 7);
  }
}

// A zero channel counts as one.
uint8_t product_byte(uint32_t pixel) {
  const auto nonzero = [](uint8_t c) { return c ? uint32_t{c} : 1u; };
  return (nonzero(red(pixel)) * nonzero(green(pixel)) * nonzero(blue(pixel))) & 0xFF;
}

void append_rgb(SecureBytes& pool, uint32_t pixel, uint64_t count) {
  for (uint64_t c = 0; c < count; ++c) pool.push_back(channel(pixel, c));
}

}  // namespace

HarvestSize harvest_size(uint64_t pixels_per_key, int64_t pool_size, int32_t key_bits) {
  const auto pool = static_cast<uint64_t>(pool_size);
  return {pixels_per_key * pool, pool * static_cast<uint64_t>(key_bits / 8)};
}

uint64_t harvest_pixel_count(Mode mode, const HarvestSize& size) {
  return mode == Mode::simplepix ? (size.steps + 2) / 3 : size.steps;
}

// One bit per three pixels: the parity of their nine channels' low bits; the
// first of eight bits becomes the byte's top bit.
void harvest_lowxor(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                    WalkThreads threads) {
  const uint64_t n = size.steps;
  pool.reserve(n / 24);
  WalkPixels source(walk, n, threads);
  uint32_t acc = 0, bits = 0;
  int pixels = 0, bit_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    acc ^= source.next();
    if (++pixels < 3) continue;
    bits = bits << 1 | (channel_xor(acc) & 1);
    acc = 0;
    pixels = 0;
    if (++bit_count < 8) continue;
    pool.push_back(static_cast<uint8_t>(bits));
    bits = 0;
    bit_count = 0;
  }
}

// A running XOR of r ^ g ^ b, appended after every third pixel. The
// accumulator is never reset between bytes.
void harvest_pixelxor(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                      WalkThreads threads) {
  const uint64_t n = size.steps;
  pool.reserve(n / 3);
  WalkPixels source(walk, n, threads);
  uint8_t acc = 0;
  for (uint64_t i = 1; i <= n; ++i) {
    acc ^= channel_xor(source.next());
    if (i % 3 == 0) pool.push_back(acc);
  }
}

// One byte per pixel from the low bits of all three channels, their places
// rotating with each pixel; every call starts at phase 0.
void harvest_lowmerge(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                      WalkThreads threads) {
  const uint64_t n = size.steps;
  pool.reserve(n);
  WalkPixels source(walk, n, threads);
  for (uint64_t i = 0; i < n; ++i) pool.push_back(lowmerge_byte(source.next(), i % 3));
}

void harvest_product(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                     WalkThreads threads) {
  const uint64_t n = size.steps;
  pool.reserve(n);
  WalkPixels source(walk, n, threads);
  for (uint64_t i = 0; i < n; ++i) pool.push_back(product_byte(source.next()));
}

// r, g, b of each pixel. When the step count is not a multiple of three the
// last pixel gives only its first one or two channels; if that leaves the last
// key short (96- and 192-bit keys), the next pixel's channels complete it.
void harvest_colorcode(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                       WalkThreads threads) {
  const uint64_t n = size.steps;
  const uint64_t partial = n % 3;
  pool.reserve(3 * n);
  WalkPixels source(walk, n, threads);
  for (uint64_t i = 0; i + (partial ? 1 : 0) < n; ++i) append_rgb(pool, source.next(), 3);
  if (partial == 0) return;
  append_rgb(pool, source.next(), partial);
  if (pool.size() < size.pool_bytes) {
    append_rgb(pool, walk.next(), std::min<uint64_t>(3, size.pool_bytes - pool.size()));
  }
}

// r, g, b of one pixel on three steps in a row.
void harvest_simplepixel(PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                         WalkThreads threads) {
  const uint64_t n = size.steps;
  pool.reserve(n);
  WalkPixels source(walk, harvest_pixel_count(Mode::simplepix, size), threads);
  uint32_t pixel = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i % 3 == 0) pixel = source.next();
    pool.push_back(channel(pixel, i % 3));
  }
}

void harvest_mode(Mode mode, PixelWalk& walk, const HarvestSize& size, SecureBytes& pool,
                  WalkThreads threads) {
  switch (mode) {
    case Mode::lowxor: return harvest_lowxor(walk, size, pool, threads);
    case Mode::pixelxor: return harvest_pixelxor(walk, size, pool, threads);
    case Mode::lowmerge: return harvest_lowmerge(walk, size, pool, threads);
    case Mode::product: return harvest_product(walk, size, pool, threads);
    case Mode::colorcode: return harvest_colorcode(walk, size, pool, threads);
    case Mode::simplepix: return harvest_simplepixel(walk, size, pool, threads);
    case Mode::none: break;
  }
  throw std::invalid_argument("No harvest mode");
}

}  // namespace jorv
