// SPDX-License-Identifier: Apache-2.0
// The pixel walk: a PCG32 generator seeded from the PIN, the factor and the
// image digests draws distinct pixels from all loaded images. Every constant,
// width and rounding rule here is part of the keys: the same images and PIN
// must give the same walk on every machine, for the life of the program.
#include <cryptopp/secblock.h>

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/tessaret.h"
#include "harvest/pixel_gather.h"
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
SeedMaterial seed_material(const Tessaret& t) {
  SeedMaterial material(t.pin_digits.begin(), t.pin_digits.end());
  const std::string_view pin(t.pin);
  append_bytes(material, pin.substr(0, pin.size() > 6 ? pin.size() - 6 : 0));
  append_bytes(material, t.factor);
  append_bytes(material, t.image.digest);
  for (const auto& x : t.x_images) append_bytes(material, x->digest);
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

pcg32 seeded_generator(const Tessaret& t) {
  return seeded_generator(seed_material(t), t.pin_work, t.session_key);
}

uint32_t pixel_of(const Pixmap& image, uint64_t index) {
  return image.get_pixel(index / image.cols, index % image.cols);
}

// The images lie end to end: the primary image first, then the X files.
uint32_t pixel_at(const Tessaret& t, uint64_t index) {
  if (index < t.image.size) return pixel_of(t.image, index);
  index -= t.image.size;
  for (const auto& x : t.x_images) {
    if (index < x->size) return pixel_of(*x, index);
    index -= x->size;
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

// A view of an image and the sides it shows.
struct View {
  Pixmap::Rotation rotation;
  uint64_t rows, cols;
};

View current_view(const Pixmap& p) { return {p.rotation, p.rows, p.cols}; }

// The view that p.set_rotation(rotation) would give.
View view_set_to(const Pixmap& p, Pixmap::Rotation rotation) {
  const bool quarter = Pixmap::is_quarter_turn(rotation);
  return {rotation, quarter ? p.width : p.height, quarter ? p.height : p.width};
}

bool consistent_view(const Pixmap& p, const View& view) {
  const View expected = view_set_to(p, view.rotation);
  return p.data && view.rotation <= Pixmap::flip_v && p.size > 0 && p.size == p.width * p.height &&
         expected.rows == view.rows && expected.cols == view.cols;
}

// Requires a consistent view.
ImagePlace place_of(const Pixmap& p, const View& view, uint64_t first) {
  ImagePlace place{p.data.get(), first, first + p.size, view.cols};
  if (view.cols > 1) place.reciprocal = UINT64_MAX / view.cols + 1;
  place.view = Pixmap::view_geometry(view.rotation, p.width, p.height);
  return place;
}

// The places of all images in walk order, the primary image under
// `primary`, or nothing when an image's view is inconsistent or a draw of
// `dist` could fall past the images: the walk then reads pixel by pixel, and
// the errors come from get_pixel.
std::optional<std::vector<ImagePlace>> walk_places(const Tessaret& t, const View& primary,
                                                   const PixelDistribution& dist) {
  std::vector<std::pair<const Pixmap*, View>> images{{&t.image, primary}};
  for (const auto& x : t.x_images) images.emplace_back(x.get(), current_view(*x));
  std::vector<ImagePlace> places;
  uint64_t first = 0;
  for (const auto& [p, view] : images) {
    if (p->size == 0) continue;  // no index falls on it
    if (!consistent_view(*p, view)) return std::nullopt;
    places.push_back(place_of(*p, view, first));
    first += p->size;
  }
  if (places.empty() || dist.low > dist.high || dist.high >= first) return std::nullopt;
  return places;
}

const uint8_t* locate(const std::vector<ImagePlace>& places, uint32_t index) {
  const ImagePlace* place = places.data();
  while (index >= place->end) ++place;
  return place->locate(index);
}

// How many draws ahead the visited set's word is fetched into the cache.
constexpr size_t kBitsAhead = 16;

// The draws of a PixelDistribution, made ahead in blocks of generator
// outputs. An output the distribution rejects is dropped by arithmetic, not
// by a branch, which would be mispredicted on a quarter of the outputs. The
// indices come out in the order and with the generator calls of the
// distribution's own loop; generator_after_last() is the generator just past
// the last index handed out, as that loop would leave it.
class BlockDraws {
 public:
  // `dist` must span more than one index.
  BlockDraws(const pcg32& rng, const PixelDistribution& dist)
      : rng_(rng),
        block_start_(rng),
        low_(dist.low),
        span_(dist.high - dist.low),
        shift_(32 - std::bit_width(span_)) {}

  uint32_t next() {
    while (at_ == size_) refill();
    spent_ = calls_[at_];
    return low_ + outputs_[at_++];
  }

  // The index `ahead` draws on, if this block holds it yet.
  std::optional<uint32_t> peek(size_t ahead) const {
    if (at_ + ahead >= size_) return std::nullopt;
    return low_ + outputs_[at_ + ahead];
  }

  pcg32 generator_after_last() const {
    pcg32 after = block_start_;
    after.advance(spent_);
    return after;
  }

 private:
  static constexpr uint32_t kBlock = 256;  // generator outputs a block

  void refill() {
    block_start_ = rng_;
    spent_ = 0;
    size_ = at_ = 0;
    for (uint32_t call = 1; call <= kBlock; ++call) {
      const uint32_t u = static_cast<uint32_t>(rng_()) >> shift_;
      outputs_[size_] = u;
      calls_[size_] = call;
      size_ += u <= span_;
    }
  }

  pcg32 rng_;          // past the block drawn
  pcg32 block_start_;  // before it
  uint32_t low_, span_;
  int shift_;
  std::array<uint32_t, kBlock> outputs_;
  std::array<uint32_t, kBlock> calls_;  // generator calls of the block up to each output
  size_t size_ = 0, at_ = 0;
  uint32_t spent_ = 0;  // calls of the block up to the last index handed out
};

// The state a walk moves: its generator, the indices it has visited and the
// count of draws that fell on one of them.
struct WalkState {
  pcg32& rng;
  VisitedSet& visited;
  uint64_t& duplicates;
};

// The next index of the walk that it has not visited yet; the visited set's
// word for a draw kBitsAhead later is fetched on the way.
[[gnu::always_inline]] inline uint32_t draw_unvisited(BlockDraws& draws, const WalkState& walk,
                                                      uint64_t& duplicates) {
  uint32_t index = draws.next();
  while (!walk.visited.insert(index)) {
    ++duplicates;
    index = draws.next();
  }
  if (const auto coming = draws.peek(kBitsAhead)) walk.visited.prefetch(*coming);
  return index;
}

// The pixels of a walk lie at random all over the images, so each read would
// wait on main memory. The draws are known ahead of their use: each pixel is
// located and fetched kPixelsAhead draws before it is read.
void draw_and_read(const std::vector<ImagePlace>& places, BlockDraws& draws, const WalkState& walk,
                   uint64_t& duplicates, std::span<uint32_t> pixels) {
  const auto fetch_new = [&] {
    const uint8_t* pixel = locate(places, draw_unvisited(draws, walk, duplicates));
    prefetch_pixel(pixel);
    return pixel;
  };
  const size_t count = pixels.size();
  std::array<const uint8_t*, kPixelsAhead> ahead;
  for (size_t i = 0; i < count && i < kPixelsAhead; ++i) ahead[i] = fetch_new();
  for (size_t taken = 0; taken < count; ++taken) {
    const uint8_t*& slot = ahead[taken % kPixelsAhead];
    const uint8_t* pixel = slot;
    if (taken + kPixelsAhead < count) slot = fetch_new();
    pixels[taken] = read_pixel(pixel);
  }
}

// As draw_and_read, on two threads: this one draws and locates the pixels a
// step at a time while `gather` reads most of those of the step before. The
// reads wait on main memory, and how many a core keeps in flight bounds
// them: reading the last eighth of each step here as well uses both cores'
// and brings the two threads' work closer to even.
void draw_while_gathering(const std::vector<ImagePlace>& places, BlockDraws& draws,
                          const WalkState& walk, uint64_t& duplicates, std::span<uint32_t> pixels,
                          PixelGather& gather) {
  constexpr size_t kStep = 512;
  std::array<std::array<const uint8_t*, kStep>, 2> located;  // one drawn, one being read
  for (size_t first = 0, step = 0; first < pixels.size(); first += kStep, ++step) {
    auto& mine = located[step % 2];
    const size_t n = std::min(kStep, pixels.size() - first);
    for (size_t i = 0; i < n; ++i)
      mine[i] = locate(places, draw_unvisited(draws, walk, duplicates));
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
void draw_pixels(const std::vector<ImagePlace>& places, const PixelDistribution& dist,
                 const WalkState& walk, std::span<uint32_t> pixels, PixelGather* gather) {
  BlockDraws draws(walk.rng, dist);
  uint64_t duplicates = 0;
  if (gather) {
    draw_while_gathering(places, draws, walk, duplicates, pixels, *gather);
  } else {
    draw_and_read(places, draws, walk, duplicates, pixels);
  }
  walk.rng = draws.generator_after_last();
  walk.duplicates += duplicates;
}

}  // namespace

void Tessaret::process_pin(std::optional<Pixmap::Rotation> rotation) {
  if (total_pixels == 0) throw std::domain_error("The images hold no pixels to walk.");
  if (total_pixels > kMaxWalkPixels) throw std::domain_error("Too many pixels in the images.");
  image.set_rotation(rotation.value_or(get_orientation()));
  rng = seeded_generator(*this);
  pixel_dist = {0, static_cast<uint32_t>(total_pixels) - 1};
  wipe(key_pool);
  visited.reset(total_pixels);
  prng_duplicates = 0;
  drawn_pixels.clear();
  drawn_taken = 0;
}

uint32_t Tessaret::get_next_pixel() {
  if (drawn_taken < drawn_pixels.size()) return drawn_pixels[drawn_taken++];
  uint32_t index = pixel_dist(rng);
  while (!visited.insert(index)) {
    ++prng_duplicates;
    index = pixel_dist(rng);
  }
  return pixel_at(*this, index);
}

void Tessaret::get_next_pixels(std::span<uint32_t> pixels, PixelGather* gather) {
  const size_t from_drawn = std::min(pixels.size(), drawn_pixels.size() - drawn_taken);
  std::copy_n(drawn_pixels.begin() + static_cast<ptrdiff_t>(drawn_taken), from_drawn,
              pixels.begin());
  drawn_taken += from_drawn;
  pixels = pixels.subspan(from_drawn);
  if (pixels.empty()) return;
  const auto places = walk_places(*this, current_view(image), pixel_dist);
  // A walk over a single pixel draws nothing from the generator.
  if (!places || pixel_dist.low == pixel_dist.high) {
    for (uint32_t& pixel : pixels) pixel = get_next_pixel();
    return;
  }
  draw_pixels(*places, pixel_dist, {rng, visited, prng_duplicates}, pixels, gather);
}

std::optional<WalkDrawer> Tessaret::walk_drawer(uint64_t count) const {
  if (total_pixels < 2 || total_pixels > kMaxWalkPixels) return std::nullopt;
  const PixelDistribution dist{0, static_cast<uint32_t>(total_pixels - 1)};
  auto places = walk_places(*this, view_set_to(image, get_orientation()), dist);
  if (!places) return std::nullopt;
  return [places = std::move(*places), dist, count, universe = total_pixels,
          material = seed_material(*this),
          session = session_key](std::span<const uint8_t> work, DrawnWalk walk) {
    walk.pixels.resize(count);
    walk.rng = seeded_generator(material, work, session);
    walk.visited.reset(universe);
    walk.duplicates = 0;
    draw_pixels(places, dist, {walk.rng, walk.visited, walk.duplicates}, walk.pixels, nullptr);
    return walk;
  };
}

void Tessaret::continue_drawn_walk(DrawnWalk& walk) {
  rng = walk.rng;
  std::swap(visited, walk.visited);
  prng_duplicates = walk.duplicates;
  std::swap(drawn_pixels, walk.pixels);
  drawn_taken = 0;
}

}  // namespace jorv
