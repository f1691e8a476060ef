// SPDX-License-Identifier: Apache-2.0
// The work factor on the PIN: the levels' limits as the report shows them,
// the top level against PyNaCl, and a level whose memory cannot be had. The
// golden vectors (golden_keys_test.cpp) hold levels 1 and 2.
#include "harvest/pin_work.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crypt/encoding.h"
#include "harvest/harvest_support.h"
#include "support/helpers.h"

namespace jorv {
namespace {

TEST(PinWork, LevelsAndTheirLimits) {
  const std::vector<std::string> shown = {
      "1 (Argon2id, 2 passes, 64 MiB)",
      "2 (Argon2id, 3 passes, 256 MiB)",
      "3 (Argon2id, 4 passes, 1 GiB)",
  };
  for (int32_t level = 1; level <= kMaxWorkLevel; ++level) {
    EXPECT_EQ(work_description(work_limits(level)), shown.at(level - 1));
  }
  EXPECT_THROW(work_limits(0), std::out_of_range);
  EXPECT_THROW(work_limits(4), std::out_of_range);
}

// W of PIN 314150 over a.ppm at level 3, as tests/key_reference.py's
// pin_work(3, b"314150", load_images(["a.ppm"])) computes it with PyNaCl.
TEST(PinWork, TopLevelGivesPyNaClsW) {
  auto t = testing::run_with_pin("314150");
  testing::give_images(*t, {"a.ppm"});
  t->work_level = 3;
  t->work_pin();
  EXPECT_EQ(to_hex_string(t->pin_work.data(), t->pin_work.data() + t->pin_work.size()),
            "5088647bebec8a6b27ddb0006098629052463abcb18cb462af126c9d676cf746");
  EXPECT_GT(t->work_time.count(), 0);
}

// Under an address-space limit of 768 MiB, level 3's 1 GiB cannot be had:
// the run names the level and its need before any report line.
TEST(PinWork, MemoryThatCannotBeHadFailsClearly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
#endif
  testing::TempDir dir;
  const std::string command = "ulimit -v 786432 && exec " +
                              testing::tessaret_command({"-p", "314150", "-w", "3", "-o", "1",
                                                         testing::fixture_path("a.ppm")}) +
                              " >" + testing::shell_quote(dir.file("out")) + " 2>" +
                              testing::shell_quote(dir.file("err"));
  EXPECT_EQ(testing::run_shell(command), 1);
  const std::string err = testing::read_file(dir.file("err"));
  EXPECT_EQ(testing::read_file(dir.file("out")), "");
  const auto lines = testing::lines(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0],
            "Hint: -work 3 needs that memory for each PIN: free some, or run where there is more. "
            "The level is part of the key: a file made with -work 3 opens only with -work 3.");
  EXPECT_EQ(lines[1],
            "Exception: Work level 3 (Argon2id, 4 passes, 1 GiB) needs more memory than could be "
            "had.");
}

}  // namespace
}  // namespace jorv
