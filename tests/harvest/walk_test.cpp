// SPDX-License-Identifier: Apache-2.0
// The pixel walk: PCG32 and its seeding, the seed mixing, the draw with
// rejection, and the walk's distinct pixels over one or more images.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "harvest/harvest_support.h"
#include "harvest/pixel_dist.h"
#include "harvest/pixel_gather.h"
#include "harvest/seed_sequence.h"

namespace jorv {
namespace {

using testing::fill;
using testing::run_with_pin;

TEST(Pcg32, PublishedOutputsForSeed42Stream54) {
  pcg32 rng(42, 54);
  EXPECT_EQ(rng(), 0xa15c02b7u);
  EXPECT_EQ(rng(), 0x7b47f409u);
  EXPECT_EQ(rng(), 0xba1d3330u);
}

TEST(Pcg32, RunObjectStartsFromTheDefaultIncrementAndState) {
  const auto t = run_with_pin("123456");
  std::ostringstream text;
  text << t->rng;  // multiplier, increment, state
  EXPECT_EQ(text.str(), "6364136223846793005 1442695040888963407 5573589319906701683");
}

TEST(MixSeed, EqualsTheStandardSeedSequence) {
  std::mt19937 numbers(7);
  for (const size_t length : {0, 1, 3, 4, 5, 38, 39, 100, 700}) {
    std::vector<uint32_t> values(length);
    for (auto& v : values) v = static_cast<uint32_t>(numbers());
    std::seed_seq reference(values.begin(), values.end());
    std::array<uint32_t, 4> expected;
    reference.generate(expected.begin(), expected.end());
    EXPECT_EQ(mix_seed(values), expected) << length << " values";
  }
}

TEST(MixSeed, MatchesTheIndependentReference) {
  // Computed by tests/key_reference.py from the seed sequence's definition.
  std::vector<uint32_t> values{3, 1, 4, 1, 5, 0, 0xFFFFFFE9, 48};
  for (uint32_t v = 200; v < 232; ++v) values.push_back(v);
  const std::array<uint32_t, 4> expected{0x81a47779, 0x7388c380, 0xe0c9d3ff, 0x86c5efa4};
  EXPECT_EQ(mix_seed(values), expected);
}

// An engine that returns the given outputs in turn.
struct Scripted {
  std::vector<uint32_t> outputs;
  size_t next = 0;
  uint32_t operator()() { return outputs.at(next++); }
};

TEST(PixelDistribution, TakesTopBitsAndRejectsValuesAboveTheRange) {
  // 1000 pixels: ten bits, and 1000 to 1023 are discarded.
  Scripted engine{{1023u << 22, 1000u << 22, 999u << 22 | 0x3FFFFF, 5u << 22}};
  const PixelDistribution dist{0, 999};
  EXPECT_EQ(dist(engine), 999u);
  EXPECT_EQ(engine.next, 3u);
  EXPECT_EQ(dist(engine), 5u);
}

TEST(PixelDistribution, SingleValueDrawsNothingAndFullRangeKeepsTheOutput) {
  Scripted engine{{0xDEADBEEF}};
  EXPECT_EQ((PixelDistribution{7, 7}(engine)), 7u);
  EXPECT_EQ(engine.next, 0u);
  EXPECT_EQ((PixelDistribution{}(engine)), 0xDEADBEEFu);
}

// An image whose pixel colours are their stored indices, so a walk shows
// which stored pixels it read.
void fill_indexed(Pixmap& image, uint64_t width, uint64_t height, uint32_t base = 0) {
  std::string rgb;
  for (uint32_t i = 0; i < width * height; ++i) {
    const uint32_t v = base + i;
    rgb += {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
  }
  fill(image, width, height, rgb);
}

std::vector<uint32_t> walk(Tessaret& t, size_t pixels) {
  t.process_pin();
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < pixels; ++i) seen.push_back(t.get_next_pixel());
  return seen;
}

std::unique_ptr<Tessaret> indexed_run(const std::string& pin, uint64_t width = 13,
                                      uint64_t height = 7) {
  auto t = run_with_pin(pin);
  fill_indexed(t->image, width, height);
  t->total_pixels = t->image.size();
  return t;
}

TEST(Walk, ReadsEveryPixelOfAllImagesExactlyOnce) {
  auto t = indexed_run("271828");
  t->x_images.push_back(std::make_unique<Pixmap>());
  fill_indexed(*t->x_images[0], 5, 4, 1000);
  t->total_pixels += 20;
  const auto seen = walk(*t, t->total_pixels);
  std::set<uint32_t> expected;
  for (uint32_t i = 0; i < 91; ++i) expected.insert(i);
  for (uint32_t i = 1000; i < 1020; ++i) expected.insert(i);
  EXPECT_EQ(std::set<uint32_t>(seen.begin(), seen.end()), expected);
  EXPECT_EQ(t->visited.size(), 111u);
  EXPECT_GT(t->prng_duplicates, 0u);  // drawing all 111 pixels meets repeats
}

TEST(Walk, SameInputsGiveTheSameWalkAndDuplicates) {
  auto t = indexed_run("271828");
  const auto first = walk(*t, 80);
  const uint64_t duplicates = t->prng_duplicates;
  EXPECT_EQ(walk(*t, 80), first);
  EXPECT_EQ(t->prng_duplicates, duplicates);
  EXPECT_EQ(walk(*indexed_run("271828"), 80), first);
}

TEST(Walk, SeedMaterialDecidesTheWalk) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"12A456", "121456", true},       // 'A' and '1' share their low four bits
      {"xy123456", "zw123456", false},  // characters before the last six are seed material
      {"123459", "123453", false},      // same view, different digit
      {"12:456", "129456", true},       // a colon counts 9
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk(*indexed_run(c.a), 40) == walk(*indexed_run(c.b), 40), c.same)
        << c.a << " " << c.b;
  }
}

TEST(Walk, FactorAndDigestsAreSeedMaterial) {
  const auto plain = walk(*indexed_run("123456"), 40);
  auto factored = indexed_run("123456");
  factored->factor = "1";
  EXPECT_NE(walk(*factored, 40), plain);
  auto other_pixels = indexed_run("123456");
  other_pixels->image.digest[31] ^= 1;
  EXPECT_NE(walk(*other_pixels, 40), plain);
}

TEST(Walk, SessionKeyChangesTheIncrementOnly) {
  auto a = indexed_run("123456");
  auto b = indexed_run("123456");
  a->session_key = 1;
  b->session_key = 0x0123456789abcdef;
  a->process_pin();
  b->process_pin();
  EXPECT_EQ(a->rng(), b->rng());  // same starting state
  std::vector<uint32_t> after_a, after_b;
  for (int i = 0; i < 4; ++i) {
    after_a.push_back(a->rng());
    after_b.push_back(b->rng());
  }
  EXPECT_NE(after_a, after_b);
}

TEST(Walk, LastDigitChoosesTheViewOfThePrimaryImage) {
  // A PIN ending in 1 turns the primary image a quarter clockwise; an X file
  // keeps its view.
  auto t = indexed_run("123451", 13, 7);
  t->x_images.push_back(std::make_unique<Pixmap>());
  fill_indexed(*t->x_images[0], 3, 2);
  t->total_pixels += 6;
  t->process_pin();
  EXPECT_EQ(t->image.rotation(), Pixmap::cw90);
  EXPECT_EQ(t->image.cols(), 7u);
  EXPECT_EQ(t->x_images[0]->rotation(), Pixmap::none);
  t->process_pin(Pixmap::flip_v);
  EXPECT_EQ(t->image.rotation(), Pixmap::flip_v);
}

TEST(Walk, SinglePixelIsTheOnlyDraw) {
  auto t = run_with_pin("123456");
  fill(t->image, 1, 1, "\x12\x34\x56");
  t->total_pixels = 1;
  EXPECT_EQ(walk(*t, 1), std::vector<uint32_t>{0x563412});
  EXPECT_EQ(t->prng_duplicates, 0u);
}

TEST(Walk, PrepareResetsPoolVisitedAndDuplicates) {
  auto t = indexed_run("123456");
  walk(*t, t->total_pixels);
  t->key_pool.assign(5, 1);
  t->process_pin();
  EXPECT_TRUE(t->key_pool.empty());
  EXPECT_EQ(t->visited.size(), 0u);
  EXPECT_EQ(t->prng_duplicates, 0u);
}

TEST(Walk, BadRotationChangesNothing) {
  auto t = indexed_run("123456");
  walk(*t, 10);
  t->key_pool.assign(5, 1);
  EXPECT_THROW(t->process_pin(static_cast<Pixmap::Rotation>(9)), std::range_error);
  EXPECT_EQ(t->image.rotation(), Pixmap::ccw270);  // the view of the PIN's last digit, 6
  EXPECT_EQ(t->key_pool.size(), 5u);
  EXPECT_EQ(t->visited.size(), 10u);
}

// Batches of every size read the same pixels as single steps, under every
// view, over several images (one of them empty), and leave the walk's state
// (generator, visited set, duplicates) exactly where single steps leave it.
// In batches of 1, 4, 13, 40... pixels, read on this thread or half on a
// second one, the walk gives the pixels and leaves the state of single steps.
TEST(Walk, BatchesMatchSingleSteps) {
  struct Case {
    uint64_t width, height;
    bool x_files;
  };
  const std::vector<Case> cases = {{13, 7, false}, {13, 7, true}, {1, 9, false}, {9, 1, true}};
  PixelGather gather;
  for (const auto& c : cases) {
    for (uint32_t view = 0; view <= Pixmap::flip_v; ++view) {
      for (PixelGather* second : {static_cast<PixelGather*>(nullptr), &gather}) {
        auto single = indexed_run("314159", c.width, c.height);
        auto batched = indexed_run("314159", c.width, c.height);
        for (auto* t : {single.get(), batched.get()}) {
          if (!c.x_files) continue;
          for (const uint64_t side : {5, 0}) {
            t->x_images.push_back(std::make_unique<Pixmap>());
            fill_indexed(*t->x_images.back(), side, 3, 1000);
            t->total_pixels += side * 3;
          }
        }
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 (c.x_files ? " with X files" : "") + " view " +
                                 std::to_string(view) + (second ? " on two threads" : "");
        // Three quarters of the pixels: late draws meet many duplicates.
        const size_t count = single->total_pixels * 3 / 4;
        single->process_pin(static_cast<Pixmap::Rotation>(view));
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < count; ++i) expected.push_back(single->get_next_pixel());
        batched->process_pin(static_cast<Pixmap::Rotation>(view));
        std::vector<uint32_t> seen(count);
        for (size_t done = 0, size = 1; done < count; done += size, size = size * 3 + 1) {
          size = std::min(size, count - done);
          batched->walk.next_pixels(std::span(seen).subspan(done, size), second);
        }
        EXPECT_EQ(seen, expected) << name;
        EXPECT_EQ(batched->prng_duplicates, single->prng_duplicates) << name;
        EXPECT_EQ(batched->visited.size(), single->visited.size()) << name;
        EXPECT_EQ(batched->rng, single->rng) << name;
      }
    }
  }
}

// A 1000 x 1000 walk of 300,000 pixels read half on a second thread, in the
// harvest's batches of 4096, against the same walk on one thread.
TEST(Walk, SecondThreadReadsTheSamePixels) {
  auto one = indexed_run("271828", 1000, 1000);
  auto two = indexed_run("271828", 1000, 1000);
  one->process_pin();
  two->process_pin();
  PixelGather gather;
  std::vector<uint32_t> expected(4096), seen(4096);
  for (int batch = 0; batch < 73; ++batch) {
    one->walk.next_pixels(expected);
    two->walk.next_pixels(seen, &gather);
    ASSERT_EQ(seen, expected) << "batch " << batch;
  }
  EXPECT_EQ(two->rng, one->rng);
  EXPECT_EQ(two->prng_duplicates, one->prng_duplicates);
}

TEST(Walk, BatchesPassOnThePixelReadsErrors) {
  auto t = indexed_run("123456");
  t->total_pixels += 20;  // indices past the image
  t->process_pin();
  std::vector<uint32_t> pixels(t->total_pixels - 1);
  EXPECT_THROW(t->walk.next_pixels(pixels), std::invalid_argument);
}

TEST(Walk, RefusesNoPixelsAndMoreThanThirtyTwoBitIndices) {
  auto t = indexed_run("123456");
  t->total_pixels = 0;
  EXPECT_THROW(t->process_pin(), std::domain_error);
  t->total_pixels = (uint64_t{1} << 32) + 1;
  EXPECT_THROW(t->process_pin(), std::domain_error);
}

}  // namespace
}  // namespace jorv
