// SPDX-License-Identifier: Apache-2.0
// Help, version and installation: what a newcomer meets first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::run_tessaret;

TEST(Usage, HelpOnStandardOutput) {
  // Each spelling runs in a process of its own, as the only argument; all must give status 0 and
  // leave standard error empty, so that help can be piped.
  for (const std::string word : {"-h", "-help", "--help"}) {
    const auto r = run_tessaret({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_TRUE(r.out.starts_with("Usage: tessaret [options] image")) << word;
    for (const std::string shown : {"-pin -", "-pin-file PATH", "-key-file", "-session-key, -y",
                                    "-io-config, -x", "-f_", "-work, -w LEVEL", "Exit status: 0"}) {
      // A plain substring search: the order and layout of the options may change freely, but not
      // these spellings.
      EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
    }
  }
}

TEST(Usage, VersionsOfTheProgramAndItsLibraries) {
  // One pattern covers the whole output, so an added, dropped or reordered line fails too.
  const std::string expected =
      "tessaret #.#.#\n"
      "Licence: Apache License 2.0 (SPDX: Apache-2.0)\n"
      "Crypto++ #.#.#\nlibjpeg-turbo #.#.#\nlibspng #.#.#\n";
  for (const std::string word : {"--version", "-version"}) {
    const auto r = run_tessaret({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_TRUE(testing::matches(r.out, expected)) << r.out;
  }
}

// Other short command lines keep their message, and point to the help; help
// is the first word only.
TEST(Usage, OtherShortCommandLinesFailAsBefore) {
  // In turn: no argument at all, an option alone, a help or version word in second place, and one
  // dash too many.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-x"}, {"photo.jpg", "-h"}, {"-p", "--version"}, {"---help"}};
  for (const auto& args : cases) {
    const auto r = run_tessaret(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so the hint must come first and nothing may follow
    // the exception's line.
    EXPECT_EQ(
        r.err,
        "Hint: tessaret --help lists the options\nException: Missing PIN and/or image file!\n");
  }
}

TEST(Usage, InstallPutsProgramManualAndCompletionInPlace) {
  testing::TempDir prefix;
  // The single quotes keep a path with spaces one shell word. Only standard output is dropped:
  // errors from CMake still reach the test log.
  const std::string command = std::string("'") + TESSARET_CMAKE + "' --install '" +
                              TESSARET_BUILD_DIR + "' --prefix '" + prefix.path().string() +
                              "' > /dev/null";
  // Fatal, because read_symlink below throws when the link does not exist.
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const std::string file :
       {"bin/tessaret", "share/man/man1/tessaret.1.gz",
        "share/bash-completion/completions/tessaret", "share/zsh/vendor-completions/_tessaret",
        "share/fish/vendor_completions.d/tessaret.fish", "share/doc/tessaret/changelog.gz",
        "share/doc/tessaret/copyright", "bin/age-plugin-tessaret",
        "share/man/man1/age-plugin-tessaret.1.gz"}) {
    // is_regular_file follows symbolic links: bin/age-plugin-tessaret passes through its target,
    // and a dangling link would fail.
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix.path() / file)) << file;
  }
  // age finds the plugin by its name: the program under a second name.
  EXPECT_EQ(std::filesystem::read_symlink(prefix.path() / "bin/age-plugin-tessaret"), "tessaret");
  const auto perms = std::filesystem::status(prefix.path() / "bin/tessaret").permissions();
  // Masking leaves none when the bit is clear; without it, users outside the file's owner and
  // group could not run the program.
  EXPECT_NE(perms & std::filesystem::perms::others_exec, std::filesystem::perms::none);
}

}  // namespace
}  // namespace jorv
