// SPDX-License-Identifier: Apache-2.0
// The harvest engine called as a library, without a command line: a walk
// over images read by the PPM reader, a mode, a pool, the surveys and the
// pixel budget, checked against the whole program on the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <pcg_random.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fault.h"
#include "crypt/encoding.h"
#include "harvest/harvest.h"
#include "harvest/modes.h"
#include "harvest/surveys.h"
#include "harvest/walk.h"
#include "support/process.h"

namespace jorv {
namespace {

std::string fixture(const std::string& name) {
  return std::string(TESSARET_FIXTURES) + "/harvest/" + name;
}

// Images as the program loads them: the primary image first, the X files
// in the order of their digests.
struct Images {
  Pixmap primary;
  std::vector<std::unique_ptr<Pixmap>> x_images;
  uint64_t total = 0;

  // Reads the fixtures `names`, or the files they name when `in` is given.
  explicit Images(const std::vector<std::string>& names, const testing::TempDir* in = nullptr) {
    const auto path = [&](const std::string& name) { return in ? in->file(name) : fixture(name); };
    EXPECT_TRUE(primary.from_ppm(path(names.at(0)), kMaxTotalPixels, true));
    total = primary.size();
    for (size_t i = 1; i < names.size(); ++i) {
      x_images.push_back(std::make_unique<Pixmap>());
      EXPECT_TRUE(x_images.back()->from_ppm(path(names[i]), kMaxTotalPixels, true));
      total += x_images.back()->size();
    }
    std::sort(x_images.begin(), x_images.end(),
              [](const auto& a, const auto& b) { return a->digest < b->digest; });
  }
  WalkImages view() { return {primary, x_images, total}; }
};

// A walk with state of its own.
struct OwnWalk {
  pcg32 rng;
  PixelDistribution dist;
  VisitedSet visited;
  uint64_t duplicates = 0;
  PixelWalk walk{{rng, dist, visited, duplicates}};
};

struct Request {
  std::vector<std::string> images;
  std::string pin;
  std::string factor = "0";
  std::optional<uint64_t> session_key;
  Mode mode;
  std::string mode_name;
  int32_t key_bits;
  int64_t pool;
};

WalkSeed seed_of(const Request& r, const PinDigits& digits) {
  return {digits, r.pin, r.factor, r.session_key, {}};
}

SecureBytes engine_pool(const Request& r, WalkThreads threads,
                        const testing::TempDir* in = nullptr) {
  Images images(r.images, in);
  OwnWalk own;
  const PinDigits digits = pin_digits_of(r.pin);
  own.walk.start(images.view(), walk_orientation(digits[5]), seed_of(r, digits));
  SecureBytes pool;
  const HarvestSize size = harvest_size(pixels_per_key_for(r.mode, r.key_bits), r.pool, r.key_bits);
  harvest_mode(r.mode, own.walk, size, pool, threads);
  return pool;
}

// The whole keys that the program prints for `r`, one a line, as one text.
std::string program_keys(const Request& r) {
  // -aes before -mode: a mode counts its pixels by the key size set then.
  std::vector<std::string> args = {"-pin",
                                   r.pin,
                                   "-factor",
                                   r.factor,
                                   "-aes",
                                   std::to_string(r.key_bits),
                                   "-mode",
                                   r.mode_name,
                                   "-pool",
                                   std::to_string(r.pool),
                                   "-n",
                                   "0",
                                   "-q",
                                   "-s",
                                   "0:" + std::to_string(r.pool) + "h"};
  if (r.session_key) {
    std::ostringstream key;
    key << std::hex << *r.session_key;
    args.insert(args.end(), {"-session-key", key.str()});
  }
  for (const auto& name : r.images) args.push_back(fixture(name));
  const testing::ProcessResult run = testing::run_tessaret(args);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string keys;
  for (const char c : run.out) {
    if (c != '\n') keys += c;
  }
  return keys;
}

std::string whole_keys_hex(const SecureBytes& pool, const Request& r) {
  const auto bytes = static_cast<size_t>(r.pool) * static_cast<size_t>(r.key_bits / 8);
  EXPECT_GE(pool.size(), bytes);
  return to_hex_string(pool.data(), pool.data() + std::min(bytes, pool.size()));
}

const std::vector<Request>& requests() {
  static const std::vector<Request> table = {
      {{"a.ppm"}, "314159", "0", std::nullopt, Mode::lowxor, "lowxor", 256, 2},
      {{"a.ppm", "b.ppm"}, "27182818", "0", std::nullopt, Mode::pixelxor, "pixelxor", 128, 9},
      {{"b.ppm"}, "000009", "salt", std::nullopt, Mode::lowmerge, "lowmerge", 192, 5},
      {{"c.ppm", "a.ppm"}, "ab:d3f7", "0", 0x5eed, Mode::product, "product", 256, 4},
      {{"a.ppm"}, "161803", "0", std::nullopt, Mode::colorcode, "colorcode", 192, 7},
      {{"a.ppm", "c.ppm", "b.ppm"},
       "141421",
       "0",
       std::nullopt,
       Mode::simplepix,
       "simplepix",
       96,
       5},
  };
  return table;
}

// Every mode, on one image or several, with a factor, a session key, each
// key size: the engine's pool holds the keys the program prints.
TEST(HarvestEngine, PoolsAreThoseOfTheWholeProgram) {
  for (const Request& r : requests()) {
    EXPECT_EQ(whole_keys_hex(engine_pool(r, WalkThreads::one), r), program_keys(r))
        << r.mode_name << " " << r.pin;
  }
}

// A walk read half on a second thread gives the same pool: 80,000 pixels of
// a 400 x 300 image, long enough for the second thread to be started.
TEST(HarvestEngine, SecondThreadGivesTheSamePool) {
  const testing::TempDir dir;
  std::string rgb(400 * 300 * 3, '\0');
  pcg32 noise(7);
  for (char& c : rgb) c = static_cast<char>(noise() >> 24);
  testing::write_ppm(dir.file("noise.ppm"), 400, 300, rgb);
  for (const Mode mode : {Mode::lowmerge, Mode::colorcode}) {
    const Request r{
        {"noise.ppm"}, "271828", "0", std::nullopt,
        mode,          "",       256, static_cast<int64_t>(80000 / pixels_per_key_for(mode, 256))};
    const SecureBytes two = engine_pool(r, WalkThreads::two, &dir);
    EXPECT_GE(two.size(), 80000u);
    EXPECT_EQ(two, engine_pool(r, WalkThreads::one, &dir));
  }
}

// Each survey row's pool is the pool of a harvest of its own with that PIN
// or mode; the walk and pool are left as the last row's.
TEST(HarvestEngine, SurveyRowsAreSingleHarvests) {
  Images images({"a.ppm", "b.ppm"});
  OwnWalk own;
  SecureBytes pool;
  std::vector<SecureBytes> rows;
  const SurveyOutput out{own.walk, pool, [&](size_t) { rows.push_back(pool); }};
  const SurveyInputs inputs{images.view(), "0", std::nullopt, 0, 3, 256};

  const std::vector<std::string> pins = {"000000", "314159", "999999", "27182818"};
  const SurveyWork work = pin_survey(inputs, {Mode::pixelxor, 96}, pins, out);
  EXPECT_TRUE(work.work.empty());
  ASSERT_EQ(rows.size(), pins.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    const Request r{{"a.ppm", "b.ppm"}, pins[i], "0", std::nullopt, Mode::pixelxor, "", 256, 3};
    EXPECT_EQ(rows[i], engine_pool(r, WalkThreads::one)) << pins[i];
  }
  EXPECT_EQ(pool, rows.back());

  rows.clear();
  const std::vector<SurveyMode> modes = {
      {Mode::colorcode, 11}, {Mode::lowxor, 768}, {Mode::simplepix, 32}};
  const PinDigits digits = pin_digits_of("424242");
  mode_survey(inputs, {digits, "424242", "0", std::nullopt, {}}, modes, out);
  ASSERT_EQ(rows.size(), modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    const Request r{{"a.ppm", "b.ppm"}, "424242", "0", std::nullopt, modes[i].mode, "", 256, 3};
    EXPECT_EQ(rows[i], engine_pool(r, WalkThreads::one)) << i;
  }
  EXPECT_EQ(own.visited.size(), harvest_pixel_count(Mode::simplepix, {96, 96}));
}

// The trial PINs: six digits each, the same for the same draw.
TEST(HarvestEngine, SurveyPinsFollowTheirDraw) {
  const auto pins = survey_pins(20261218u);
  ASSERT_EQ(pins.size(), kPinTrials);
  for (const auto& pin : pins) {
    EXPECT_EQ(pin.size(), 6u);
    EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  EXPECT_EQ(survey_pins(20261218u), pins);
  EXPECT_NE(survey_pins(20261219u), pins);
}

TEST(HarvestEngine, BudgetAllowsHalfThePixels) {
  struct Case {
    uint64_t pixels, per_key;
    int64_t pool;
    bool fits;
  };
  const std::vector<Case> cases = {
      {1000000, 768, 651, true}, {1000000, 768, 652, false}, {1000, 768, 0, false},
      {1000, 768, 1, false},     {7680, 96, 40, true},       {7680, 96, 41, false},
      {7680, 96, -1, false},     {7680, 96, 0, false},
  };
  for (const auto& c : cases) {
    const PoolBudget budget{c.pixels, c.per_key, "lowxor", 256};
    if (c.fits) {
      EXPECT_NO_THROW(require_pool_within_budget(c.pool, budget)) << c.pixels << " " << c.pool;
      continue;
    }
    try {
      require_pool_within_budget(c.pool, budget);
      ADD_FAILURE() << c.pixels << " " << c.pool;
    } catch (const std::domain_error& e) {
      EXPECT_EQ(fault_of(e), Fault::pool_too_large);
      EXPECT_EQ(std::string(e.what()),
                "Need more pixels than available to satisfy entropy request!");
    }
  }
  EXPECT_EQ(keys_available_for(1000000, 768), 651);
  EXPECT_EQ(keys_available_for(1000, 768), 0);
}

TEST(HarvestEngine, SurveyKindFollowsTheLastWords) {
  Survey s = with_pin_survey(Survey::none, true);
  EXPECT_EQ(s, Survey::pins);
  s = with_mode_survey(s, true);
  EXPECT_EQ(s, Survey::pins_and_modes);
  EXPECT_THROW(check_harvest_request(s, false), std::domain_error);
  s = with_pin_survey(s, false);
  EXPECT_EQ(s, Survey::modes);
  EXPECT_NO_THROW(check_harvest_request(s, true));
  EXPECT_THROW(check_harvest_request(s, false), std::domain_error);
  EXPECT_NO_THROW(check_harvest_request(Survey::pins, false));
}

}  // namespace
}  // namespace jorv
