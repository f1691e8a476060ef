// The pixel walk: a PCG32 generator seeded from the PIN, the factor and the
// image digests draws distinct pixels from all loaded images. Every constant,
// width and rounding rule here is part of the keys: the same images and PIN
// must give the same walk on every machine, for the life of the program.
#include <cryptopp/secblock.h>

#include <stdexcept>
#include <vector>

#include "app/tessaret.h"
#include "harvest/seed_sequence.h"

namespace jorv {
namespace {

using SeedMaterial = std::vector<uint32_t, CryptoPP::AllocatorWithCleanup<uint32_t>>;

// Walk indices are 32-bit, so the images may hold at most 2^32 pixels in all.
constexpr uint64_t kMaxWalkPixels = uint64_t{1} << 32;

// Bytes enter the seed as signed 8-bit values widened with their sign.
uint32_t widen(char byte) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

void append_bytes(SeedMaterial& material, const auto& bytes) {
  for (const auto byte : bytes) material.push_back(widen(static_cast<char>(byte)));
}

// PIN digits, the PIN before its last six characters, the factor, then the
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

pcg32 seeded_generator(const Tessaret& t) {
  const auto w = mix_seed(seed_material(t));
  const uint64_t stream = w[0] | uint64_t{w[1]} << 32;
  const uint64_t seed = w[2] | uint64_t{w[3]} << 32;
  pcg32 rng(seed, stream);
  // A session key selects another stream from the same starting state.
  if (t.session_key) rng.set_stream(*t.session_key);
  return rng;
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
}

uint32_t Tessaret::get_next_pixel() {
  uint32_t index = pixel_dist(rng);
  while (!visited.insert(index)) {
    ++prng_duplicates;
    index = pixel_dist(rng);
  }
  return pixel_at(*this, index);
}

}  // namespace jorv
