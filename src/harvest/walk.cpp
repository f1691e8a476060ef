// SPDX-License-Identifier: Apache-2.0
// The pixel walk: a PCG32 generator seeded from the PIN, the factor and the
// image digests draws distinct pixels from all loaded images. Every constant,
// width and rounding rule here is part of the keys: the same images and PIN
// must give the same walk on every machine, for the life of the program.
#include "harvest/walk.h"

#include <cryptopp/secblock.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "harvest/seed_sequence.h"

namespace jorv {
namespace {

using SeedMaterial = std::vector<uint32_t, CryptoPP::AllocatorWithCleanup<uint32_t>>;

// 128-bit products are a GCC and Clang extension, which the walk's division
// by reciprocal relies on.
__extension__ typedef unsigned __int128 Uint128;

// Walk indices are 32-bit, so the images may hold at most 2^32 pixels in all.
constexpr uint64_t kMaxWalkPixels = uint64_t{1} << 32;

// Bytes enter the seed as signed 8-bit values widened with their sign.
uint32_t widen(char byte) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

void append_bytes(SeedMaterial& material, const auto& bytes) {
  for (const auto byte : bytes) material.push_back(widen(static_cast<char>(byte)));
}

// PIN digits, the PIN before its last six characters, the factor, and the
// digests of the primary image and of the X files in their order.
SeedMaterial seed_material(const WalkImages& images, const WalkSeed& seed) {
  SeedMaterial material(seed.pin_digits.begin(), seed.pin_digits.end());
  const std::string_view pin = seed.pin;
  append_bytes(material, pin.substr(0, pin.size() > 6 ? pin.size() - 6 : 0));
  append_bytes(material, seed.factor);
  append_bytes(material, images.primary.digest);
  for (const auto& x : images.x_images) append_bytes(material, x->digest);
  return material;
}

// The material, then W when a work level asked for one (without, the
// material is as it always was).
pcg32 seeded_generator(SeedMaterial material, std::span<const uint8_t> work,
                       std::optional<uint64_t> session_key) {
  append_bytes(material, work);
  const auto w = mix_seed(material);
  const uint64_t stream = w[0] | uint64_t{w[1]} << 32;
  const uint64_t seed = w[2] | uint64_t{w[3]} << 32;
  pcg32 rng(seed, stream);
  // A session key selects another stream from the same starting state.
  if (session_key) rng.set_stream(*session_key);
  return rng;
}

uint32_t pixel_of(const Pixmap& image, uint64_t index) {
  return image.get_pixel(index / image.cols(), index % image.cols());
}

// The images lie end to end: the primary image first, then the X files.
uint32_t pixel_at(const Pixmap& primary, std::span<const std::unique_ptr<Pixmap>> x_images,
                  uint64_t index) {
  if (index < primary.size()) return pixel_of(primary, index);
  index -= primary.size();
  for (const auto& x : x_images) {
    if (index < x->size()) return pixel_of(*x, index);
    index -= x->size();
  }
  throw std::invalid_argument("Bogus row,col");
}

// Where one image keeps the pixel of its local index i: at byte
// view.offset(row, col), with row = i / cols and col = i % cols.
struct ImagePlace {
  const uint8_t* data = nullptr;
  uint64_t first = 0;  // walk index of the image's first pixel
  uint64_t end = 0;    // walk index past its last pixel
  uint64_t cols = 1;
  // ceil(2^64 / cols): i / cols is the high half of i * reciprocal for every
  // 32-bit i when cols > 1 (Lemire, Kaser and Kurz, 2019).
  uint64_t reciprocal = 0;
  ViewGeometry view{};

  const uint8_t* locate(uint64_t index) const {
    const uint64_t i = index - first;
    const uint64_t row =
        cols == 1 ? i : static_cast<uint64_t>((static_cast<Uint128>(i) * reciprocal) >> 64);
    const uint64_t col = i - row * cols;
    return data + view.offset(row, col);
  }
};

// The place of p's pixels under the view `rotation` (at most flip_v), its
// first pixel at walk index `first`.
ImagePlace place_of(const Pixmap& p, Pixmap::Rotation rotation, uint64_t first) {
  const uint64_t cols = Pixmap::is_quarter_turn(rotation) ? p.height() : p.width();
  ImagePlace place{p.data(), first, first + p.size(), cols};
  if (cols > 1) place.reciprocal = UINT64_MAX / cols + 1;
  place.view = Pixmap::view_geometry(rotation, p.width(), p.height());
  return place;
}

// The places of all images in walk order, the primary image under the view
// `primary`, or nothing when `primary` names no view or a draw of `dist`
// could fall past the images: the walk then reads pixel by pixel, and the
// errors come from get_pixel. A Pixmap keeps its own pixels, sides and view
// consistent, so only a view it has not been given yet can be wrong.
std::optional<std::vector<ImagePlace>> walk_places(
    const Pixmap& primary_image, std::span<const std::unique_ptr<Pixmap>> x_images,
    Pixmap::Rotation primary, const PixelDistribution& dist) {
  std::vector<std::pair<const Pixmap*, Pixmap::Rotation>> images{{&primary_image, primary}};
  for (const auto& x : x_images) images.emplace_back(x.get(), x->rotation());
  std::vector<ImagePlace> places;
  uint64_t first = 0;
  for (const auto& [p, view] : images) {
    if (p->size() == 0) continue;  // no index falls on it
    if (view > Pixmap::flip_v) return std::nullopt;
    places.push_back(place_of(*p, view, first));
    first += p->size();
  }
  if (places.empty() || dist.low > dist.high || dist.high >= first) return std::nullopt;
  return places;
}

// Which image an index falls on changes at random from one draw to the next,
// so it is counted rather than searched for: a branch on it would mostly be
// mispredicted.
const uint8_t* locate(const std::vector<ImagePlace>& places, uint32_t index) {
  size_t image = 0;
  for (size_t i = 0; i + 1 < places.size(); ++i) image += index >= places[i].end;
  return places[image].locate(index);
}

// pcg32 with its state and constants in view, which pcg32 keeps to itself.
class OpenGenerator : public pcg32 {
 public:
  explicit OpenGenerator(const pcg32& rng) : pcg32(rng) {}
  uint64_t state() const { return state_; }
  uint64_t increment() const { return pcg32::increment(); }
  static constexpr uint64_t multiplier() { return pcg32::multiplier(); }
  // What pcg32 outputs from `state` (before it steps on).
  static uint32_t output(uint64_t state) { return pcg32::output(state); }
};

// pcg32's outputs, in order, kLanes at a time: lane j steps over every
// kLanes-th state, so the lanes' multiplications do not wait on each other.
class LanedGenerator {
 public:
  static constexpr uint32_t kLanes = 4;

  explicit LanedGenerator(const pcg32& rng) {
    const OpenGenerator g(rng);
    uint64_t state = g.state(), mul = 1, add = 0;
    for (uint32_t j = 0; j < kLanes; ++j) {
      lanes_[j] = state;
      state = state * OpenGenerator::multiplier() + g.increment();
      add = add * OpenGenerator::multiplier() + g.increment();
      mul *= OpenGenerator::multiplier();
    }
    // A lane's state times mul plus add is the state kLanes calls later.
    lane_mul_ = mul;
    lane_add_ = add;
  }

  // The next kLanes outputs.
  void next(std::array<uint32_t, kLanes>& out) {
    for (uint32_t j = 0; j < kLanes; ++j) {
      out[j] = OpenGenerator::output(lanes_[j]);
      lanes_[j] = lanes_[j] * lane_mul_ + lane_add_;
    }
  }

 private:
  std::array<uint64_t, kLanes> lanes_;
  uint64_t lane_mul_, lane_add_;
};

// The indices a walk takes: those a PixelDistribution draws, less those
// drawn before, in the order and with the generator calls of drawing them one
// by one. The draws are made ahead in blocks of generator outputs, and an
// output the distribution rejects is dropped by arithmetic, not by a branch,
// which would be mispredicted on a quarter of the outputs.
class WalkDraws {
 public:
  // `dist` must span more than one index, which `visited` must hold.
  WalkDraws(const pcg32& rng, const PixelDistribution& dist, VisitedSet& visited)
      : start_(rng),
        generator_(rng),
        visited_(visited),
        low_(dist.low),
        span_(dist.high - dist.low),
        shift_(32 - std::bit_width(span_)) {}

  // Fills `indices` with the walk's next indices and adds them to the
  // visited set.
  void take(std::span<uint32_t> indices) {
    size_t taken = 0;
    while (taken < indices.size()) {
      if (at_ == size_) refill();
      taken += take_from_block(indices.subspan(taken));
    }
  }

  // Draws that fell on an index visited before, up to the last one taken.
  uint64_t duplicates() const { return duplicates_; }

  // The generator just past the last index taken.
  pcg32 generator_after_last() const {
    pcg32 after = start_;
    after.advance(before_block_ + spent_);
    return after;
  }

 private:
  static constexpr uint32_t kBlock = 1024;  // generator outputs a block
  static_assert(kBlock % LanedGenerator::kLanes == 0);
  // How many draws ahead the visited set's word is fetched into the cache.
  static constexpr size_t kAhead = 32;

  void refill() {
    if (filled_) before_block_ += kBlock;
    filled_ = true;
    spent_ = 0;
    size_ = at_ = 0;
    std::array<uint32_t, LanedGenerator::kLanes> drawn;
    for (uint32_t call = 1; call <= kBlock; call += LanedGenerator::kLanes) {
      generator_.next(drawn);
      for (uint32_t j = 0; j < LanedGenerator::kLanes; ++j) {
        const uint32_t u = drawn[j] >> shift_;
        outputs_[size_] = low_ + u;
        calls_[size_] = call + j;
        size_ += u <= span_;
      }
    }
    for (size_t i = 0; i < kAhead && i < size_; ++i) visited_.prefetch(outputs_[i]);
  }

  // Takes indices from the block until either runs out; returns how many.
  size_t take_from_block(std::span<uint32_t> indices) {
    size_t taken = 0;
    for (; at_ < size_ && taken < indices.size(); ++at_) {
      if (at_ + kAhead < size_) visited_.prefetch(outputs_[at_ + kAhead]);
      if (visited_.insert(outputs_[at_])) {
        indices[taken++] = outputs_[at_];
        spent_ = calls_[at_];
      } else {
        ++duplicates_;
      }
    }
    return taken;
  }

  pcg32 start_;               // before the first block
  LanedGenerator generator_;  // past the blocks drawn
  VisitedSet& visited_;
  uint64_t before_block_ = 0;  // generator calls before the current block
  bool filled_ = false;
  uint32_t low_, span_;
  int shift_;
  std::array<uint32_t, kBlock> outputs_;  // the block's indices in the range
  std::array<uint32_t, kBlock> calls_;    // generator calls of the block up to each
  size_t size_ = 0, at_ = 0;
  uint32_t spent_ = 0;  // calls of the block up to the last index taken
  uint64_t duplicates_ = 0;
};

// Locates the pixels of `indices` into `located`.
void locate_all(const std::vector<ImagePlace>& places, std::span<const uint32_t> indices,
                const uint8_t** located) {
  for (size_t i = 0; i < indices.size(); ++i) located[i] = locate(places, indices[i]);
}

// How many pixels of a walk are drawn, located and read at a time.
constexpr size_t kStep = 1024;

// The pixels of a walk lie at random all over the images, so each read waits
// on main memory, and a core keeps only so many reads in flight. Drawing in
// between would hold them back, so the walk draws and locates a step of
// pixels first, then reads them all, fetching ahead.
void draw_and_read(const std::vector<ImagePlace>& places, WalkDraws& draws,
                   std::span<uint32_t> pixels) {
  std::array<uint32_t, kStep> indices;
  std::array<const uint8_t*, kStep> located;
  for (size_t first = 0; first < pixels.size(); first += kStep) {
    const auto step = std::span(indices).first(std::min(kStep, pixels.size() - first));
    draws.take(step);
    locate_all(places, step, located.data());
    read_pixels(located.data(), pixels.data() + first, step.size());
  }
}

// As draw_and_read, on two threads: this one draws and locates the pixels a
// step at a time while `gather` reads most of those of the step before. The
// reads wait on main memory, and how many a core keeps in flight bounds
// them: reading the last eighth of each step here as well uses both cores'
// and brings the two threads' work closer to even.
void draw_while_gathering(const std::vector<ImagePlace>& places, WalkDraws& draws,
                          std::span<uint32_t> pixels, PixelGather& gather) {
  std::array<uint32_t, kStep> indices;
  std::array<std::array<const uint8_t*, kStep>, 2> located;  // one drawn, one being read
  for (size_t first = 0, step = 0; first < pixels.size(); first += kStep, ++step) {
    auto& mine = located[step % 2];
    const auto drawn = std::span(indices).first(std::min(kStep, pixels.size() - first));
    const size_t n = drawn.size();
    draws.take(drawn);
    locate_all(places, drawn, mine.data());
    const size_t theirs = n - n / 8;
    gather.wait();
    gather.start(mine.data(), pixels.data() + first, theirs);
    read_pixels(mine.data() + theirs, pixels.data() + first + theirs, n - theirs);
  }
  gather.wait();
}

// Draws pixels.size() pixels of the walk, moving its state exactly as that
// many draws one by one would: no index is drawn past the last pixel asked
// for. `dist` must span more than one index.
void draw_pixels(const std::vector<ImagePlace>& places, const PixelDistribution& dist, pcg32& rng,
                 VisitedSet& visited, uint64_t& duplicates, std::span<uint32_t> pixels,
                 PixelGather* gather) {
  WalkDraws draws(rng, dist, visited);
  if (gather) {
    draw_while_gathering(places, draws, pixels, *gather);
  } else {
    draw_and_read(places, draws, pixels);
  }
  rng = draws.generator_after_last();
  duplicates += draws.duplicates();
}

// The view of the primary image for each value of the PIN's last digit.
constexpr Pixmap::Rotation orientation[10] = {
    Pixmap::none,  Pixmap::cw90,   Pixmap::cw270,  Pixmap::cw180,  Pixmap::ccw180,
    Pixmap::ccw90, Pixmap::ccw270, Pixmap::flip_h, Pixmap::flip_v, Pixmap::cw180,
};

void require_walkable(uint64_t total_pixels) {
  if (total_pixels == 0) throw std::domain_error("The images hold no pixels to walk.");
  if (total_pixels > kMaxWalkPixels) throw std::domain_error("Too many pixels in the images.");
}

}  // namespace

PinDigits pin_digits_of(std::string_view pin) {
  PinDigits digits;
  const std::string_view last = pin.substr(pin.size() - 6);
  for (size_t i = 0; i < digits.size(); ++i) {
    digits[i] = std::min(static_cast<unsigned char>(last[i]) & 0x0F, 9);
  }
  return digits;
}

Pixmap::Rotation walk_orientation(int32_t last_digit) { return orientation[last_digit]; }

void PixelWalk::start(const WalkImages& images, Pixmap::Rotation view, const WalkSeed& seed) {
  require_walkable(images.total_pixels);
  images.primary.set_rotation(view);
  primary_ = &images.primary;
  x_images_ = images.x_images;
  total_pixels_ = images.total_pixels;
  state_.rng = seeded_generator(seed_material(images, seed), seed.work, seed.session_key);
  state_.dist = {0, static_cast<uint32_t>(total_pixels_) - 1};
  state_.visited.reset(total_pixels_);
  state_.duplicates = 0;
  drawn_.clear();
  drawn_taken_ = 0;
}

uint32_t PixelWalk::next() {
  if (drawn_taken_ < drawn_.size()) return drawn_[drawn_taken_++];
  uint32_t index = state_.dist(state_.rng);
  while (!state_.visited.insert(index)) {
    ++state_.duplicates;
    index = state_.dist(state_.rng);
  }
  return pixel_at(*primary_, x_images_, index);
}

void PixelWalk::next_pixels(std::span<uint32_t> pixels, PixelGather* gather) {
  const size_t from_drawn = std::min(pixels.size(), drawn_.size() - drawn_taken_);
  std::copy_n(drawn_.begin() + static_cast<ptrdiff_t>(drawn_taken_), from_drawn, pixels.begin());
  drawn_taken_ += from_drawn;
  pixels = pixels.subspan(from_drawn);
  if (pixels.empty()) return;
  const PixelDistribution& dist = state_.dist;
  const auto places = walk_places(*primary_, x_images_, primary_->rotation(), dist);
  // A walk over a single pixel draws nothing from the generator.
  if (!places || dist.low == dist.high) {
    for (uint32_t& pixel : pixels) pixel = next();
    return;
  }
  draw_pixels(*places, dist, state_.rng, state_.visited, state_.duplicates, pixels, gather);
}

void PixelWalk::continue_drawn(DrawnWalk& walk) {
  state_.rng = walk.rng;
  std::swap(state_.visited, walk.visited);
  state_.duplicates = walk.duplicates;
  std::swap(drawn_, walk.pixels);
  drawn_taken_ = 0;
}

std::optional<WalkDrawer> walk_drawer(const WalkImages& images, Pixmap::Rotation view,
                                      const WalkSeed& seed, uint64_t count) {
  const uint64_t total = images.total_pixels;
  if (total < 2 || total > kMaxWalkPixels) return std::nullopt;
  const PixelDistribution dist{0, static_cast<uint32_t>(total - 1)};
  auto places = walk_places(images.primary, images.x_images, view, dist);
  if (!places) return std::nullopt;
  return [places = std::move(*places), dist, count, total, material = seed_material(images, seed),
          session = seed.session_key](std::span<const uint8_t> work, DrawnWalk walk) {
    walk.pixels.resize(count);
    walk.rng = seeded_generator(material, work, session);
    walk.visited.reset(total);
    walk.duplicates = 0;
    draw_pixels(places, dist, walk.rng, walk.visited, walk.duplicates, walk.pixels, nullptr);
    return walk;
  };
}

}  // namespace jorv
