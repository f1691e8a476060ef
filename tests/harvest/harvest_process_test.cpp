// The harvest as a whole process: the report transcript, the key styles on
// standard output, the surveys and the refusals.
#include <gtest/gtest.h>

#include <regex>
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
  std::vector<std::string> args = {"-p", "314150", fixture_path("a.ppm"), "-a", "96", "-o", "3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}
const std::string kKey0 = "b8684f821f4b6875ec43daf0";
const std::string kKey1 = "3985ba8f18bfecebb04a14e1";
const std::string kKey2 = "087075c7338709eee0ea5605";

TEST(HarvestProcess, ReportTranscript) {
  const auto r = run_tessaret(base_args());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kKey1 + "\n");  // 154 mod 3
  const std::string expected =
      "Path=" + fixture_path("a.ppm") + "\n" +
      "PIN\\*=\\*\\*\\*\\*\\*\\* => \\*,\\*,\\*,\\*,\\*,\\*\n"
      "Mode=lowxor\n"
      "Reap=3 AES-96 keys \\(288 bits\\) out of 13 keys \\(1248\\)\n"
      "       Count      Entropy        Heads         Mean MonteCarloPi  Serial-Corr \n"
      "------------ ------------ ------------ ------------ ------------ ------------ \n"
      "          36,     5.00326,         141,     130.639,           4,  -0.0548732,\n"
      "Selected key=1\n"
      "Image decode time=[0-9]+ms\n"
      "Image hash time=[0-9]+ms\n"
      "Key harvest time=[0-9]+mus\n"
      "PRNG duplicates=56 in 864 pixels\n";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;
}

TEST(HarvestProcess, KeyStyles) {
  struct Case {
    std::string style, out;
  };
  const std::vector<Case> cases = {
      {"0:2b",
       "101110000110100001001111100000100001111101001011011010000111010111101100010000111101101011110000\n"
       "001110011000010110111010100011110001100010111111111011001110101110110000010010100001010011100001\n"},
      {"-1:1r", "CHB1xzOHCe7g6lYF\n"},
      {"0:0h", ""},
      {"0:1x", kKey0 + "\n"},
      {"1:", kKey1 + "\n" + kKey2 + "\n"},
      {"3h", kKey0 + "\n" + kKey1 + "\n" + kKey2 + "\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(base_args({"-s", c.style}));
    EXPECT_EQ(r.status, 0) << c.style << r.err;
    EXPECT_EQ(r.out, c.out) << c.style;
    EXPECT_NE(r.err.find("Selected key=1\n"), std::string::npos);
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
  const std::vector<Case> cases = {
      {{"-p", "314150", dir.file("broken.ppm")}, "No file loaded."},
      {{"-p", "314150", a, dir.file("broken.ppm")}, "Failure loading X file(s)."},
      {{a, "-o", "3"}, "PIN is required!"},
      {{"-p", "314150", dir.file("small.ppm"), "-o", "0"}, need_more},  // 1000 pixels
      {base_args({"-o", "14"}), need_more},
      {base_args({"-o", "-1"}), need_more},
      {base_args({"-p", "*", "-m", "*"}), "The PIN survey needs one mode: PIN * and mode * cannot go together."},
      {base_args({"-s", "3:1h"}), "Key style range lies outside the key pool."},
      {base_args({"-s", "-9:2h"}), "Key style range lies outside the key pool."},
      {base_args({"-s", "2:9223372036854775807h"}), "Key style range lies outside the key pool."},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "Exception: " + c.message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(HarvestProcess, ModeSurveyThenTheSelectedKey) {
  const auto r = run_tessaret(base_args({"-m", "*"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string row = "( *[-0-9.e+]+,){6}\n";
  const std::string expected = "Path=" + fixture_path("a.ppm") + "\n" +
                               "      Mode  +Count.*\n"
                               "---------- -.*\n"
                               " colorcode " + row + "  lowmerge " + row + "    lowxor " + row +
                               "  pixelxor " + row + "   product " + row + " simplepix " + row +
                               "Selected key=1\n"
                               "Image decode time=[0-9]+ms\n"
                               "Image hash time=[0-9]+ms\n"
                               "Key harvest time=0mus\n"
                               "PRNG duplicates=[0-9]+ in 12 pixels\n";
  EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;
  EXPECT_EQ(r.out.size(), 25u);  // one 96-bit key of the simplepix pool
}

}  // namespace
}  // namespace jorv
