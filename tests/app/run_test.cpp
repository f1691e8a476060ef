// The program as a whole process: exit status, exact standard error and
// standard output of runs that need no image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::run_tessaret;

const std::string kKey(64, 'a');

TEST(Run, FailuresPrintOneMessageWithoutLineEnd) {
  testing::TempDir dir;
  const std::string image = dir.file("i.ppm");
  testing::write_file(image, "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "Exception: Missing PIN and/or image file!"},
      {{"-p", "123456"}, "Exception: Missing PIN and/or image file!"},
      {{"-p", "123456", "-Q"}, "Exception: Bad switch: -Q"},
      {{"-p", "123456", dir.file("nothing")}, "Exception: File not found: " + dir.file("nothing")},
      {{"-p", "12345", image}, "Exception: Pin not present or < 6 characters"},
      {{"-p", "123456", image, "-m", "Lowxor"}, "Exception: Unknown mode Lowxor"},
      {{"-p", "123456", image, "-a"}, "Exception: Bad switch: -a"},
      {{"-k", kKey, "-n", "2"}, "Exception: Key index must be 0 when a key is given with -key."},
      {{"-p", "123456", image, "-y", "nothex"},
       "Exception: Bad switch: -y (-session-key) takes a hexadecimal number of up to 16 digits "
       "(5eed, 0x5eed); the value given does not start with one"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Run, KeyWithoutCryptPrintsNothing) {
  const auto r = run_tessaret({"-k", kKey, "-p", "123456"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

TEST(Run, KeyWithEncryptionReportsOnlyItsTime) {
  testing::TempDir dir;
  testing::write_file(dir.file("plain"), "secret");
  const auto r = run_tessaret({"-k", kKey, "-e", "-f_", "-t", dir.file("plain")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing::matches(r.err, "File encryption time=#ms\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

// Keys that cannot be printed are not reported as printed.
TEST(Run, KeysPrintedToAFullOrClosedOutputFailTheRun) {
  testing::TempDir dir;
  std::string pixels;
  for (int i = 0; i < 64 * 64 * 3; ++i) pixels.push_back(static_cast<char>(i * 131 % 251));
  testing::write_ppm(dir.file("i.ppm"), 64, 64, pixels);
  const std::string run = testing::tessaret_command({"-p", "123456", "-o", "1", dir.file("i.ppm")});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const auto& [redirection, reason] : cases) {
    const int status =
        testing::run_shell(run + " " + redirection + " 2>" + testing::shell_quote(dir.file("err")));
    EXPECT_EQ(status, 1) << redirection;
    EXPECT_TRUE(testing::read_file(dir.file("err"))
                    .ends_with("\nException: Unable to write standard output: " + reason))
        << redirection;
  }
}

}  // namespace
}  // namespace jorv
