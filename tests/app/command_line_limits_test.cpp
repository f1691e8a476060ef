// SPDX-License-Identifier: Apache-2.0
// Command lines that once broke the argument walk (found by fuzzing): each must
// end in an ordinary error or a complete record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "support/process.h"

namespace jorv {
namespace {

std::string parse_error(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  try {
    Tessaret run(static_cast<int>(argv.size()), argv.data());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CommandLineLimits, PoolCountThatOverflowsWithKIsRefused) {
  testing::TempDir dir;
  const std::string image = dir.file("a.ppm");
  testing::write_file(image, "x");
  struct Case {
    std::string pool;
    std::string error;
  };
  const std::string refused =
      "Bad switch: -pool takes a number of keys (1024, 4k; 0 for as many as the images allow); "
      "the value given is out of range";
  const std::vector<Case> cases = {
      {"8875348047994464934k", refused},
      {"9007199254740992k", refused},
      {"-9007199254740992k", refused},
      {"9007199254740991k", ""},  // the largest count that still fits
      {"-9007199254740991k", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error({"-p", "123456", image, "-pool", c.pool}), c.error) << c.pool;
  }
}

// A pool size the command line allows (negative, refused only by the harvest)
// with a key style counted from the end must not overflow.
TEST(CommandLineLimits, StyleFromTheEndOfANegativePool) {
  testing::TempDir dir;
  const std::string image = dir.file("a.ppm");
  testing::write_file(image, "x");
  const std::vector<std::string> words = {"-p", "123456", image, "-o", "-9223372036854775807",
                                          "-s", "-2:1"};
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  const Tessaret run(static_cast<int>(argv.size()), argv.data());
  const auto range = process_style_option(run);
  EXPECT_LT(range.first, 0);
  EXPECT_THROW(check_style_range(range, 1), std::invalid_argument);
}

}  // namespace
}  // namespace jorv
