// SPDX-License-Identifier: Apache-2.0
// The harvest as a whole process: the report transcript, the key styles on
// standard output, the surveys and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harvest/harvest_support.h"

namespace jorv {
namespace {

using testing::fixture_path;
using testing::run_tessaret;

// PIN 314150 (key index 154) over a.ppm, lowxor, three 96-bit keys; the keys
// are those of the golden vectors.
std::vector<std::string> base_args(std::vector<std::string> more = {}) {
  // Words in `more` come after the defaults, and a repeated option takes its last value:
  // base_args({"-o", "14"}) asks for 14 keys, not 3. The callers rely on this to change one
  // setting at a time.
  std::vector<std::string> args = {"-p", "314150", fixture_path("a.ppm"), "-a", "96", "-o", "3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}
// The pool in order, 24 hexadecimal digits for each 96-bit key. Key index 154 picks kKey1 from
// this pool, since 154 = 51 * 3 + 1.
const std::string kKey0 = "b8684f821f4b6875ec43daf0";
const std::string kKey1 = "3985ba8f18bfecebb04a14e1";
const std::string kKey2 = "087075c7338709eee0ea5605";
// The same bits as kKey0, high bit of each byte first: b8 becomes 10111000.
const std::string kKey0Bits =
    "101110000110100001001111100000100001111101001011"
    "011010000111010111101100010000111101101011110000";
const std::string kKey1Bits =
    "001110011000010110111010100011110001100010111111"
    "111011001110101110110000010010100001010011100001";

TEST(HarvestProcess, ReportTranscript) {
  const auto r = run_tessaret(base_args());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kKey1 + "\n");  // 154 mod 3
  // The figures follow from the request: three 96-bit keys are 36 bytes, the Count cell, and 864
  // pixels are 288 for each key. The times change from run to run, so their lines hold a # for the
  // number and go through matches() instead of a plain comparison.
  const std::vector<std::string> expected = {
      "Path=" + fixture_path("a.ppm"),
      "PIN*=******** => *,*,*,*,*,*",
      "Mode=lowxor",
      "Reap=3 AES-96 keys (288 bits) out of 13 keys (1248)",
      "       Count      Entropy        Heads         Mean MonteCarloPi  Serial-Corr ",
      "------------ ------------ ------------ ------------ ------------ ------------ ",
      "          36,     5.00326,         141,     130.639,           4,  -0.0548732,",
      "Selected key=***",
      "Image decode time=#ms",
      "Image hash time=#ms",
      "Key harvest time=#mus",
      "PRNG duplicates=56 in 864 pixels",
  };
  const auto err = testing::lines(r.err);
  // Must stop the test on a mismatch, because the loop below indexes `expected` by the length of
  // `err`.
  ASSERT_EQ(err.size(), expected.size()) << r.err;
  for (size_t i = 0; i < err.size(); ++i)
    EXPECT_TRUE(testing::matches(err[i], expected[i])) << err[i];
  EXPECT_EQ(r.err.back(), '\n');
}

// A work level adds its two lines, and -work 0 is the same as no -work.
TEST(HarvestProcess, ReportTranscriptAtWorkLevels) {
  const auto none = run_tessaret(base_args());
  const auto zero = run_tessaret(base_args({"-work", "0"}));
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(zero.out, none.out);
  // Only the line counts are compared, since the times in the two reports may differ.
  EXPECT_EQ(testing::lines(zero.err).size(), testing::lines(none.err).size());
  EXPECT_EQ(zero.err.find("Work"), std::string::npos) << zero.err;
  const auto r = run_tessaret(base_args({"-w", "1"}));
  ASSERT_EQ(r.status, 0) << r.err;
  // The work level changes the walk, so the same PIN and image give another key.
  EXPECT_NE(r.out, none.out);
  const std::vector<std::string> expected = {
      "Path=" + fixture_path("a.ppm"),
      "PIN*=******** => *,*,*,*,*,*",
      "Work=1 (Argon2id, 2 passes, 64 MiB)",
      "Mode=lowxor",
      "Reap=3 AES-96 keys (288 bits) out of 13 keys (1248)",
  };
  const auto err = testing::lines(r.err);
  // The 12 lines of the plain report plus two: the Work line after the PIN line, and the PIN work
  // time between the harvest time and the duplicates.
  ASSERT_EQ(err.size(), 14u) << r.err;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(err[i], expected[i]);
  EXPECT_TRUE(testing::matches(err[11], "Key harvest time=#mus")) << err[11];
  EXPECT_TRUE(testing::matches(err[12], "PIN work time=#ms")) << err[12];
  // The duplicates depend on the walk, which W changes, so their number is left open. The pixel
  // count stays at 864 because the mode, key size and pool are the same.
  EXPECT_TRUE(testing::matches(err[13], "PRNG duplicates=# in 864 pixels")) << err[13];
}

TEST(HarvestProcess, KeyStyles) {
  struct Case {
    std::string style, out;
  };
  // A style is start:count and a format letter. A negative start counts back from the end, so
  // -1:1r is kKey2 in Base64 (08 70 75 gives CHB1). Without a count the range runs to the end of
  // the pool, without a start it begins at key 0, and without a letter the keys are in
  // hexadecimal. A count of 0 prints nothing and still succeeds.
  const std::vector<Case> cases = {
      {"0:2b", kKey0Bits + "\n" + kKey1Bits + "\n"},
      {"-1:1r", "CHB1xzOHCe7g6lYF\n"},
      {"0:0h", ""},
      // A format letter alone shows the selected key, as the default does.
      {"h", kKey1 + "\n"},
      {"b", kKey1Bits + "\n"},
      {"r", "OYW6jxi/7OuwShTh\n"},
      {"1:", kKey1 + "\n" + kKey2 + "\n"},
      {"3h", kKey0 + "\n" + kKey1 + "\n" + kKey2 + "\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(base_args({"-s", c.style}));
    EXPECT_EQ(r.status, 0) << c.style << r.err;
    EXPECT_EQ(r.out, c.out) << c.style;
    // The report masks the selected key whatever the style prints, even when standard output stays
    // empty.
    EXPECT_NE(r.err.find("Selected key=***\n"), std::string::npos);
  }
}

TEST(HarvestProcess, FailuresBeforeAnyReport) {
  testing::TempDir dir;
  testing::write_file(dir.file("broken.ppm"), "P6\n");
  testing::write_ppm(dir.file("small.ppm"), 40, 25, std::string(3000, '\x55'));
  const std::string a = fixture_path("a.ppm");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string need_more = "Need more pixels than available to satisfy entropy request!";
  // Fourteen keys is one more than the 13 that the report offers for a.ppm at this mode and size.
  // The style ranges fail at each edge of a pool of three: 3 is one past the last index, -9
  // reaches back before key 0, and the last count is so large that adding the start 2 overflows a
  // signed 64-bit integer.
  const std::vector<Case> cases = {
      {{"-p", "314150", dir.file("broken.ppm")}, "No file loaded."},
      {{"-p", "314150", a, dir.file("broken.ppm")}, "Failure loading X file(s)."},
      {{a, "-o", "3"}, "PIN is required!"},
      {{"-p", "314150", dir.file("small.ppm"), "-o", "0"}, need_more},  // 1000 pixels
      {base_args({"-o", "14"}), need_more},
      {base_args({"-o", "-1"}), need_more},
      {base_args({"-p", "*", "-m", "*"}),
       "The PIN survey needs one mode: PIN * and mode * cannot go together."},
      {base_args({"-s", "3:1h"}), "Key style range lies outside the key pool of 3 keys."},
      {base_args({"-s", "-9:2h"}), "Key style range lies outside the key pool of 3 keys."},
      {base_args({"-s", "2:9223372036854775807h"}),
       "Key style range lies outside the key pool of 3 keys."},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    testing::expect_failure(r, c.message);
    // A refused run must leave standard output empty, so that a caller who captures it never takes
    // a partial result for a key.
    EXPECT_EQ(r.out, "") << c.message;
  }
}

// The images are read side by side, but a failure is the one that reading
// them in command-line order meets first: the primary image's before any X
// file's, then the first X file that fails (returns nothing, or throws).
TEST(HarvestProcess, FailuresOfImagesInCommandLineOrder) {
  testing::TempDir dir;
  testing::write_file(dir.file("broken.ppm"), "P6\n");
  // A directory with an image's name makes the read throw, while broken.ppm makes it return
  // nothing. The two give different messages, which shows which image's failure was reported.
  std::filesystem::create_directory(dir.file("folder.jpg"));
  const std::string a = fixture_path("a.ppm"), b = fixture_path("b.ppm");
  const std::string broken = dir.file("broken.ppm"), folder = dir.file("folder.jpg");
  const std::string x_failed = "Failure loading X file(s).";
  const std::string unreadable = "Unable to read " + folder + ": Is a directory";
  struct Case {
    std::vector<std::string> images;
    std::string message;
  };
  // Swapping the two bad files swaps the message: a, broken, folder reports the X file failure,
  // and a, folder, broken reports the unreadable directory, whichever read ends first.
  const std::vector<Case> cases = {
      {{broken, folder}, "No file loaded."}, {{broken, b, broken}, "No file loaded."},
      {{folder, broken}, unreadable},        {{a, broken, folder}, x_failed},
      {{a, folder, broken}, unreadable},     {{a, b, broken, folder}, x_failed},
      {{a, b, folder, b}, unreadable},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-p", "314150"};
    args.insert(args.end(), c.images.begin(), c.images.end());
    const auto r = run_tessaret(args);
    testing::expect_failure(r, c.message, c.images.back());
    EXPECT_EQ(r.out, "") << c.message;
  }
}

TEST(HarvestProcess, ModeSurveyThenTheSelectedKey) {
  const auto r = run_tessaret(base_args({"-m", "*"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto err = testing::lines(r.err);
  ASSERT_EQ(err.size(), 14u) << r.err;
  EXPECT_EQ(err[0], "Path=" + fixture_path("a.ppm"));
  EXPECT_EQ(err[1].substr(0, 23), "      Mode        Count");
  // The rows come in alphabetical order, each name right-aligned in 10 characters and followed by
  // a space. The statistics cells therefore start at column 11, where the substr calls below split
  // the row.
  const std::vector<std::string> labels = {" colorcode ", "  lowmerge ", "    lowxor ",
                                           "  pixelxor ", "   product ", " simplepix "};
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(err[3 + i].substr(0, 11), labels[i]);
    EXPECT_TRUE(testing::is_stats_row(err[3 + i].substr(11))) << err[3 + i];
  }
  EXPECT_EQ(err[9], "Selected key=***");
  // The time is exactly 0 here, so it needs no pattern: the selected key comes from the pool that
  // the survey's last row left, without a harvest of its own.
  EXPECT_EQ(err[12], "Key harvest time=0mus");
  // Counts the last mode's walk alone, not the sum of the six: lowxor by itself visits 864 pixels
  // for these keys.
  EXPECT_TRUE(testing::matches(err[13], "PRNG duplicates=# in 12 pixels")) << err[13];
  EXPECT_EQ(r.out.size(), 25u);  // one 96-bit key of the simplepix pool
}

}  // namespace
}  // namespace jorv
