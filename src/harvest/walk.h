// SPDX-License-Identifier: Apache-2.0
// The pixel walk: a PCG32 generator seeded from the PIN, the factor, the
// session key and the image digests draws distinct pixels from all loaded
// images, in an order fixed for the life of the program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <pcg_random.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "harvest/drawn_walk.h"
#include "harvest/pixel_dist.h"
#include "harvest/pixel_gather.h"
#include "harvest/visited.h"
#include "image/pixmap.h"

namespace jorv {

// The images a walk reads, laid end to end: the primary image under the
// view the walk gives it, then the X files (view none) in their order.
struct WalkImages {
  Pixmap& primary;
  std::span<const std::unique_ptr<Pixmap>> x_images;
  uint64_t total_pixels;  // the sum of their sizes
};

// What seeds a walk. Every byte of it is part of the keys.
struct WalkSeed {
  std::span<const int32_t> pin_digits;  // the six of pin_digits_of(pin)
  std::string_view pin;
  std::string_view factor;
  std::optional<uint64_t> session_key;
  std::span<const uint8_t> work;  // W, empty without a work level
};

// The state a walk moves, kept by its owner: the generator, the range of
// indices drawn from, the indices visited and the draws that fell on one.
struct WalkState {
  pcg32& rng;
  PixelDistribution& dist;
  VisitedSet& visited;
  uint64_t& duplicates;
};

// Whether a walk may read half its pixels on a second thread: a long
// harvest that has the second core to itself.
enum class WalkThreads { one, two };

// The six digits of `pin`, one for each of its last six characters c:
// min(c & 0x0F, 9). Requires a PIN of six characters or more.
using PinDigits = std::array<int32_t, 6>;
PinDigits pin_digits_of(std::string_view pin);

// The view of the primary image for the PIN's last digit (0 to 9).
Pixmap::Rotation walk_orientation(int32_t last_digit);

// A walk over the pixels of some images. Its state lives in the WalkState
// it is given, which must outlive it.
class PixelWalk {
 public:
  explicit PixelWalk(WalkState state) : state_(state) {}
  PixelWalk(const PixelWalk&) = delete;
  PixelWalk& operator=(const PixelWalk&) = delete;

  // Starts a walk over `images`, the primary image turned to `view`:
  // seeds the generator from `seed`, sets the range to [0, total - 1],
  // empties the visited set and the duplicates, drops pixels drawn ahead.
  // Throws std::domain_error for images without pixels or with more than
  // 2^32, std::range_error "Illegal rotation value" for a view above 8,
  // changing nothing. The images must stay as they are while the walk lasts.
  void start(const WalkImages& images, Pixmap::Rotation view, const WalkSeed& seed);
  // Packed colour of the next pixel not yet drawn in this walk. Throws
  // std::invalid_argument "Bogus row,col" for an index past the images.
  uint32_t next();
  // Fills `pixels` as that many calls of next() would, the walk's state
  // included, fetching pixels ahead of their use, and reading most of them
  // on `gather`'s thread when one is given.
  void next_pixels(std::span<uint32_t> pixels, PixelGather* gather = nullptr);
  // Called after start() with what `walk` was drawn for (walk_drawer):
  // makes its pixels the walk's next ones and its state the walk's, leaving
  // the buffers it replaced in `walk` for the next draw.
  void continue_drawn(DrawnWalk& walk);

 private:
  WalkState state_;
  const Pixmap* primary_ = nullptr;
  std::span<const std::unique_ptr<Pixmap>> x_images_;
  uint64_t total_pixels_ = 0;
  // The pixels of a walk drawn ahead; the first drawn_taken_ have been taken.
  WalkPixelBuffer drawn_;
  size_t drawn_taken_ = 0;
};

// Fixes the first `count` pixels of the walk that start(images, view, seed)
// would prepare, to be drawn on any thread with the W given to the drawer
// (seed.work is not read) without touching the primary image's view; nothing
// when that walk cannot be drawn apart (it then runs as usual). The images
// must stay as they are while the drawer is used.
std::optional<WalkDrawer> walk_drawer(const WalkImages& images, Pixmap::Rotation view,
                                      const WalkSeed& seed, uint64_t count);

}  // namespace jorv
