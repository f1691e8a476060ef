// SPDX-License-Identifier: Apache-2.0
// The harvest driver on images given in place: report lines, default mode,
// pixel budget, key index and style, surveys, and the refusals that come
// before anything is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harvest/harvest_support.h"

namespace jorv {
namespace {

using testing::Capture;
using testing::is_stats_row;
using testing::lines;

const std::string kHeader =
    "       Count      Entropy        Heads         Mean MonteCarloPi  Serial-Corr \n";
const std::string kRule =
    "------------ ------------ ------------ ------------ ------------ ------------ \n";
const std::string kNeedMore = "Need more pixels than available to satisfy entropy request!";

// The PIN 314150 (key index 154) over the fixture a.ppm (96 x 80).
std::unique_ptr<Tessaret> fixture_run(const std::string& pin = "314150") {
  auto t = testing::run_with_pin(pin);
  testing::give_images(*t, {"a.ppm"});
  return t;
}

// The PIN 123456 over a uniform image of `pixels` pixels in one row.
std::unique_ptr<Tessaret> uniform_run(uint64_t pixels) {
  auto t = testing::run_with_pin("123456");
  testing::fill(t->image, pixels, 1, testing::uniform_rgb(pixels, 0x7E3CA5));
  t->image_path = "uniform.ppm";
  t->total_pixels = pixels;
  return t;
}

// Runs harvest() (a PIN survey on `draw`); returns its message, or "" on
// success. `err` gets what it printed.
std::string harvest_error(Tessaret& t, std::string* err = nullptr,
                          const std::function<uint32_t()>& draw = {}) {
  Capture capture(std::cerr);
  std::string message;
  try {
    t.harvest(draw);
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (err) *err = capture.text();
  return message;
}

TEST(Harvest, ReportWithDefaultMode) {
  auto t = fixture_run();
  t->key_bits = 96;
  t->pool_size = 3;
  std::string err;
  ASSERT_EQ(harvest_error(*t, &err), "");
  EXPECT_EQ(err,
            "Path=" + t->image_path + "\n" +
                "PIN*=******** => *,*,*,*,*,*\n"
                "Mode=lowxor\n"
                "Reap=3 AES-96 keys (288 bits) out of 13 keys (1248)\n" +
                kHeader + kRule +
                "          36,     5.00326,         141,     130.639,           4,  -0.0548732,\n");
  EXPECT_EQ(t->mode, Mode::lowxor);
  EXPECT_EQ(t->key_pool.size(), 36u);
  EXPECT_EQ(t->key_index, 1);  // 154 mod 3
  EXPECT_EQ(t->styles.stdout_style, "1:1h");
  EXPECT_GT(t->harvest_time.count(), 0);
}

TEST(Harvest, MasksPinAndSessionKey) {
  struct Case {
    std::optional<uint64_t> session;
    std::string line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {0, "SKey=********\n"},
      {1, "SKey=********\n"},
      {0x0123456789abcdef, "SKey=********\n"},
      {~uint64_t{0}, "SKey=********\n"},
  };
  for (const auto& c : cases) {
    auto t = fixture_run("ab\xE9:314150");
    t->session_key = c.session;
    t->pool_size = 1;
    t->set_mode("product");
    std::string err;
    ASSERT_EQ(harvest_error(*t, &err), "");
    EXPECT_EQ(lines(err).at(1), "PIN*=******** => *,*,*,*,*,*");
    const std::string expected = "Mode=product\n" + c.line + "Reap=";
    EXPECT_NE(err.find(expected), std::string::npos) << err;
  }
}

TEST(Harvest, PixelBudget) {
  struct Case {
    uint64_t pixels;
    std::string mode;
    int64_t pool;
    std::string reap;  // "" when the budget refuses the run
  };
  const std::vector<Case> cases = {
      {1000, "lowxor", 0, ""},  // 1000 / 768 = 1, halved to 0
      {1000, "lowxor", 1, ""},
      {1'000'000, "lowxor", 1, "Reap=1 AES-256 keys (256 bits) out of 651 keys (166656)"},
      {7680, "lowmerge", 0, "Reap=120 AES-256 keys (30720 bits) out of 120 keys (30720)"},
      {7680, "lowmerge", 120, "Reap=120 AES-256 keys (30720 bits) out of 120 keys (30720)"},
      {7680, "lowmerge", 121, ""},
      {7680, "lowmerge", -1, ""},
      {7680, "lowmerge", -1024, ""},
  };
  for (const auto& c : cases) {
    auto t = uniform_run(c.pixels);
    t->set_mode(c.mode);
    t->pool_size = c.pool;
    std::string err;
    const std::string message = harvest_error(*t, &err);
    if (c.reap.empty()) {
      EXPECT_EQ(message, kNeedMore) << c.pixels << " " << c.pool;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_NE(err.find(c.reap + "\n"), std::string::npos) << err;
    }
  }
}

TEST(Harvest, KeyIndexAndDefaultStyle) {
  // simplepix, 256 bits: 65536 pixels allow 1024 keys.
  struct Case {
    int64_t index, pool;
    std::string style;
    int64_t selected;
    std::string style_after;
  };
  const std::vector<Case> cases = {
      {5000, 1024, "0:1h", 904, "904:1h"},
      {-5, 1000, "0:1h", 611, "611:1h"},  // reduced as 2^64 - 5
      {-1, 1024, "0:1h", 1023, "1023:1h"},
      {0, 1024, "0:1h", 0, "0:1h"},
      {1023, 1024, "0:1h", 1023, "1023:1h"},
      {5000, 1024, "2:1b", 904, "2:1b"},
  };
  for (const auto& c : cases) {
    auto t = uniform_run(65536);
    t->set_mode("simplepix");
    t->pool_size = c.pool;
    t->key_index = c.index;
    t->styles.stdout_style = c.style;
    ASSERT_EQ(harvest_error(*t), "");
    EXPECT_EQ(t->key_index, c.selected) << c.index;
    EXPECT_EQ(t->styles.stdout_style, c.style_after) << c.index;
  }
}

TEST(Harvest, RefusalsPrintNothing) {
  struct Case {
    std::string name;
    std::function<void(Tessaret&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no image", [](Tessaret& t) { t.image_path.clear(); }, "No file loaded."},
      {"no pin",
       [](Tessaret& t) {
         t.pin.clear();
         t.pin_digits.clear();
       },
       "PIN is required!"},
      {"both surveys",
       [](Tessaret& t) {
         t.set_pin("*");
         t.set_mode("*");
       },
       "The PIN survey needs one mode: PIN * and mode * cannot go together."},
      {"style past the pool", [](Tessaret& t) { t.styles.stdout_style = "3:1h"; },
       "Key style range lies outside the key pool of 3 keys."},
      {"style before the pool", [](Tessaret& t) { t.styles.stdout_style = "-4:1h"; },
       "Key style range lies outside the key pool of 3 keys."},
      {"style count", [](Tessaret& t) { t.styles.stdout_style = "1:3b"; },
       "Key style range lies outside the key pool of 3 keys."},
      {"survey of a mode the pixels cannot feed",
       [](Tessaret& t) {
         t.pool_size = 6;
         t.set_mode("*");
       },
       kNeedMore},
      {"survey of no keys",
       [](Tessaret& t) {
         t.pool_size = 0;
         t.set_mode("*");
       },
       kNeedMore},
  };
  for (const auto& c : cases) {
    auto t = fixture_run();
    t->pool_size = 3;
    c.setup(*t);
    std::string err;
    EXPECT_EQ(harvest_error(*t, &err), c.message) << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(Harvest, SelectedKeyMustLieInsideAPoolHarvestedForSmallerKeys) {
  // The mode's pixel count was set for 128-bit keys: four 256-bit keys get
  // only 64 bytes, two whole keys.
  for (const int64_t index : {1, 3}) {
    auto t = uniform_run(1600);
    t->key_bits = 128;
    t->set_mode("lowmerge");
    t->key_bits = 256;
    t->pool_size = 4;
    t->key_index = index;
    const std::string message = harvest_error(*t);
    EXPECT_EQ(message,
              index == 1 ? "" : "Selected key lies outside the key pool: give -aes before -mode.");
  }
}

TEST(Harvest, ModeSurveyRowsInNameOrder) {
  auto t = fixture_run();
  t->set_mode("*");
  t->pool_size = 2;
  std::string err;
  ASSERT_EQ(harvest_error(*t, &err), "");
  const auto out = lines(err);
  ASSERT_EQ(out.size(), 9u) << err;
  EXPECT_EQ(out[0], "Path=" + t->image_path);
  EXPECT_EQ(out[1] + "\n", "      Mode " + kHeader);
  EXPECT_EQ(out[2] + "\n", "---------- " + kRule);
  const std::vector<std::string> modes = {"colorcode", "lowmerge", "lowxor",
                                          "pixelxor",  "product",  "simplepix"};
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(out[3 + i].substr(0, 11), std::string(10 - modes[i].size(), ' ') + modes[i] + " ");
    EXPECT_TRUE(is_stats_row(out[3 + i].substr(11))) << out[3 + i];
  }
  EXPECT_EQ(t->mode, Mode::simplepix);
  EXPECT_EQ(t->key_pool.size(), 64u);
  EXPECT_EQ(t->key_index, 0);  // 154 mod 2
  EXPECT_EQ(t->styles.stdout_style, "0:1h");
}

TEST(Harvest, PinSurveyRowsOfRandomPins) {
  auto t = fixture_run("*");
  t->set_mode("lowmerge");
  t->pool_size = 2;
  ASSERT_EQ(t->key_index, -1);
  std::string err;
  ASSERT_EQ(harvest_error(*t, &err), "");
  const auto out = lines(err);
  ASSERT_EQ(out.size(), 103u);
  EXPECT_EQ(out[0], "Path=" + t->image_path);
  EXPECT_EQ(out[1] + "\n", "       PIN " + kHeader);
  EXPECT_EQ(out[2] + "\n", "---------- " + kRule);
  for (size_t i = 3; i < out.size(); ++i) {
    EXPECT_TRUE(testing::matches(out[i].substr(0, 11), "    # ")) << out[i];
    EXPECT_EQ(out[i].substr(4, 6).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(is_stats_row(out[i].substr(11))) << out[i];
  }
  EXPECT_EQ(out.back().substr(4, 6), std::string(t->pin.data(), t->pin.size()));
  EXPECT_EQ(t->key_pool.size(), 64u);
  EXPECT_EQ(t->key_index, 1);  // (2^64 - 1) mod 2
}

// The survey draws its trials' walks two at a time: each row, and the pool and
// walk state the last trial leaves, must still be those of a normal harvest
// with its PIN. Colorcode with 96-bit keys takes one pixel past its drawn
// count; simplepix takes a pixel every three steps.
TEST(Harvest, PinSurveyRowsAreThoseOfNormalHarvests) {
  struct Case {
    std::string mode;
    int32_t key_bits;
  };
  for (const auto& c : std::vector<Case>{{"lowxor", 128}, {"colorcode", 96}, {"simplepix", 256}}) {
    const auto configure = [&](Tessaret& t) {
      t.key_bits = c.key_bits;
      t.set_mode(c.mode);
      t.pool_size = 2;
    };
    auto survey = fixture_run("*");
    configure(*survey);
    std::string err;
    ASSERT_EQ(harvest_error(*survey, &err), "") << c.mode;
    const auto rows = lines(err);
    ASSERT_EQ(rows.size(), 103u) << c.mode;
    for (size_t i = 3; i < rows.size(); ++i) {
      auto normal = fixture_run(rows[i].substr(4, 6));
      configure(*normal);
      std::string normal_err;
      ASSERT_EQ(harvest_error(*normal, &normal_err), "") << c.mode;
      EXPECT_EQ(rows[i].substr(11), lines(normal_err).back()) << c.mode << " row " << i;
      if (i + 1 < rows.size()) continue;
      EXPECT_EQ(survey->key_pool, normal->key_pool) << c.mode;
      EXPECT_EQ(survey->prng_duplicates, normal->prng_duplicates) << c.mode;
      EXPECT_EQ(survey->visited.size(), normal->visited.size()) << c.mode;
      EXPECT_EQ(survey->rng, normal->rng) << c.mode;
    }
  }
}

// Every mode's row, and the pool and walk state the last mode leaves, are
// those of a normal harvest in that mode, though the modes' walks are drawn
// side by side.
TEST(Harvest, ModeSurveyRowsAreThoseOfNormalHarvests) {
  auto survey = fixture_run();
  survey->set_mode("*");
  survey->pool_size = 2;
  std::string err;
  ASSERT_EQ(harvest_error(*survey, &err), "");
  const auto rows = lines(err);
  ASSERT_EQ(rows.size(), 9u);
  for (size_t i = 3; i < rows.size(); ++i) {
    const std::string mode = rows[i].substr(0, 10).substr(rows[i].find_first_not_of(' '));
    auto normal = fixture_run();
    normal->set_mode(mode);
    normal->pool_size = 2;
    std::string normal_err;
    ASSERT_EQ(harvest_error(*normal, &normal_err), "") << mode;
    EXPECT_EQ(rows[i].substr(11), lines(normal_err).back()) << mode;
    if (i + 1 < rows.size()) continue;
    EXPECT_EQ(survey->key_pool, normal->key_pool);
    EXPECT_EQ(survey->prng_duplicates, normal->prng_duplicates);
    EXPECT_EQ(survey->visited.size(), normal->visited.size());
    EXPECT_EQ(survey->rng, normal->rng);
  }
}

// With the random draw fixed, the trial PINs are the generator's outputs
// from 967296 up, mod 10^6, in order; two surveys print the same rows.
TEST(Harvest, PinSurveyOfAFixedDraw) {
  const auto survey_rows = [] {
    auto t = fixture_run("*");
    t->set_mode("lowmerge");
    t->pool_size = 2;
    std::string err;
    EXPECT_EQ(harvest_error(*t, &err, [] { return 20261218u; }), "");
    return lines(err);
  };
  const auto rows = survey_rows();
  ASSERT_EQ(rows.size(), 103u);
  EXPECT_EQ(survey_rows(), rows);
  pcg32 draws(20261218u);
  for (size_t i = 3; i < rows.size(); ++i) {
    uint32_t x = draws();
    while (x < 967296) x = draws();
    EXPECT_EQ(std::stoul(rows[i].substr(4, 6)), x % 1000000) << i;
  }
}

// Reading the images side by side changes no key, whatever the order of the
// X files on the command line and whichever of them is read first.
TEST(Harvest, KeysAlikeForEveryOrderOfXFiles) {
  std::vector<std::string> x = {
      testing::fixture_path("b.ppm"), TESSARET_FIXTURES "/image/progressive_420.jpg",
      TESSARET_FIXTURES "/image/rgb8.png", testing::fixture_path("c.ppm")};
  std::sort(x.begin(), x.end());
  std::optional<SecureBytes> first;
  do {
    std::vector<std::string> words = {"-p", "314150", "-o", "4", testing::fixture_path("a.ppm")};
    words.insert(words.end(), x.begin(), x.end());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    Tessaret t(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(harvest_error(t), "");
    if (!first) first = t.key_pool;
    EXPECT_EQ(t.key_pool, *first) << x[0] << " " << x[1] << " " << x[2] << " " << x[3];
  } while (std::next_permutation(x.begin(), x.end()));
}

const std::string kWorkLine = "Work=1 (Argon2id, 2 passes, 64 MiB)";

// The report of a harvest of two keys over a.ppm at work level 1.
std::vector<std::string> report_at_level_one(const std::string& pin, const std::string& mode) {
  auto t = fixture_run(pin);
  t->set_mode(mode);
  t->pool_size = 2;
  t->work_level = 1;
  std::string err;
  EXPECT_EQ(harvest_error(*t, &err), "") << pin << " " << mode;
  return lines(err);
}

// At a work level each trial PIN has its own W: the rows of the first pair
// of trials (the second drawn ahead) and of the last trial are those of
// normal harvests at that level. A survey costs the level a hundred times
// over, so level 1 only.
TEST(Harvest, PinSurveyAtAWorkLevel) {
  const auto rows = report_at_level_one("*", "lowmerge");
  ASSERT_EQ(rows.size(), 104u);
  EXPECT_EQ(rows[1], kWorkLine);
  for (const size_t i : {4, 5, 103}) {
    const auto normal = report_at_level_one(rows[i].substr(4, 6), "lowmerge");
    EXPECT_EQ(rows[i].substr(11), normal.back()) << i;
  }
}

// Every mode of the mode survey walks with the W of its one PIN.
TEST(Harvest, ModeSurveyAtAWorkLevel) {
  const auto rows = report_at_level_one("314150", "*");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[1], kWorkLine);
  EXPECT_EQ(rows[4].substr(11), report_at_level_one("314150", "colorcode").back());
  EXPECT_EQ(rows[9].substr(11), report_at_level_one("314150", "simplepix").back());
}

}  // namespace
}  // namespace jorv
