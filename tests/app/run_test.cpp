// SPDX-License-Identifier: Apache-2.0
// The program as a whole process: exit status, exact standard error and
// standard output of runs that need no image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"
#include "support/session.h"

namespace jorv {
namespace {

using testing::run_tessaret;

const std::string kKey(64, 'a');
const std::string kTooFewWords =
    "Hint: tessaret --help lists the options\nException: Missing PIN and/or image file!\n";

// A 64 x 64 image of varied pixels at `path`.
void write_varied_image(const std::string& path) {
  std::string pixels;
  for (int i = 0; i < 64 * 64 * 3; ++i) pixels.push_back(static_cast<char>(i * 131 % 251));
  testing::write_ppm(path, 64, 64, pixels);
}

// On a pipe or in a file as on a terminal, the message ends its line: a log
// that collects several runs (2>>log) keeps one line per failure.
TEST(Run, FailuresPrintOneMessageLine) {
  testing::TempDir dir;
  const std::string image = dir.file("i.ppm");
  testing::write_file(image, "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, kTooFewWords},
      {{"-p", "123456"}, kTooFewWords},
      {{"-p", "123456", "-Q"}, "Exception: Bad switch: -Q\n"},
      {{"-p", "123456", dir.file("nothing")},
       "Exception: File not found: " + dir.file("nothing") + "\n"},
      {{"-p", "12345", image}, "Exception: Pin not present or < 6 characters\n"},
      {{"-p", "123456", image, "-m", "Lowxor"},
       "Hint: the modes are lowxor (the default) and pixelxor, whose keys are uniform, and "
       "lowmerge, "
       "product, colorcode and simplepix, whose keys are biased; -mode '*' surveys all six.\n"
       "Exception: Unknown mode Lowxor\n"},
      {{"-p", "123456", image, "-a"},
       "Hint: an option's value is the next word (-pin-file pin.txt, --pin-file pin.txt, "
       "--pin-file=pin.txt); tessaret --help lists what each option takes.\n"
       "Exception: Bad switch: -a (-aes) needs a value, and none follows it\n"},
      {{"-k", kKey, "-n", "2"}, "Exception: Key index must be 0 when a key is given with -key.\n"},
      {{"-p", "123456", image, "-y", "nothex"},
       "Exception: Bad switch: -y (-session-key) takes a hexadecimal number of up to 16 digits "
       "(5eed, 0x5eed); the value given does not start with one\n"},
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
  write_varied_image(dir.file("i.ppm"));
  const std::string run = testing::tessaret_command({"-p", "123456", "-o", "1", dir.file("i.ppm")});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {">/dev/full", "No space left on device"}, {">&-", "standard output is closed"}};
  for (const auto& [redirection, reason] : cases) {
    const int status =
        testing::run_shell(run + " " + redirection + " 2>" + testing::shell_quote(dir.file("err")));
    EXPECT_EQ(status, 1) << redirection;
    EXPECT_EQ(testing::exception_line(testing::read_file(dir.file("err"))),
              "Exception: Unable to write standard output: " + reason)
        << redirection;
  }
}

// The crypt input's fixed messages come with a hint that says what to check.
TEST(Run, CryptInputFailuresComeWithAHint) {
  testing::TempDir dir;
  testing::write_file(dir.file("short"), std::string(32, 'a'));
  struct Case {
    std::vector<std::string> args;
    std::string input, hint_start, message;
  };
  const std::vector<Case> cases = {
      {{"-e"},
       "Zm9\n",
       "without -text the input to encrypt is base64 text",
       "Input data size is not a multiple of 4"},
      {{"-d"},
       std::string(32, 'a') + "\nAAA\n*** JoRV-EOD ***\n",
       "the container's text form is its IV line",
       "Input data size is not a multiple of 4"},
      {{"-d", "-t", dir.file("short")},
       "",
       "the input is shorter than any container",
       "Attempting to decrypt invalid file!"},
      {{"-d"},
       std::string(31, 'a'),
       "the input ended inside the container's IV text",
       "string_view::substr"},
      {{"-d"},
       "zz" + std::string(46, 'a'),
       "a container starts with the 32 or 48",
       "No IV supplied or derivable."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-k", kKey};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_tessaret(args, c.input);
    testing::expect_failure(r, c.message);
    EXPECT_TRUE(r.err.starts_with("Hint: " + c.hint_start)) << r.err;
  }
}

// -quiet leaves standard error to warnings and failures; keys, output and
// status are those of the same run without it.
TEST(Run, QuietKeepsOnlyWarningsAndFailures) {
  testing::TempDir dir;
  const std::string image = dir.file("i.ppm"), grey = dir.file("grey.ppm");
  write_varied_image(image);
  testing::write_ppm(grey, 64, 48, std::string(64 * 48 * 3, '\x80'));
  testing::write_file(dir.file("plain"), "secret");
  const std::vector<std::string> harvest = {"-p", "123456", "-o", "2", image};
  const auto loud = run_tessaret(harvest);
  auto quiet_args = harvest;
  quiet_args.push_back("-q");
  const auto quiet = run_tessaret(quiet_args);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, loud.out);
  EXPECT_NE(loud.err, "");

  const auto sealed = run_tessaret({"-k", kKey, "-e", "-quiet", "-t", dir.file("plain")});
  EXPECT_EQ(sealed.status, 0);
  EXPECT_EQ(sealed.err, "");
  EXPECT_TRUE(sealed.out.ends_with("\n*** JoRV-EOD ***\n")) << sealed.out;
  const auto opened = run_tessaret({"-k", kKey, "-d", "-q", "-u", dir.file("opened")}, sealed.out);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(testing::read_file(dir.file("opened")), "secret");

  const auto weak = run_tessaret({"-p", "123456", "-o", "1", "-n", "0", "-q", grey});
  EXPECT_EQ(weak.status, 0);
  EXPECT_EQ(weak.err,
            "Warning: weak keys: the selected key is made of very few distinct byte values. "
            "Choose a photograph with more detail, or give more images.\n");
  const auto failed = run_tessaret({"-p", "123456", "-q", image, "-a", "100"});
  testing::expect_failure(
      failed, "Bad switch: -a (-aes) takes a key size in bits: 96, 128, 192 or 256, not \"100\"");
}

// On a terminal too the "Exception: " line ends, so that the shell's prompt
// starts on a line of its own.
TEST(Run, FailureOnATerminalEndsItsLine) {
  const auto r = testing::run_in_session({"-p", "123456", "-Q"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.terminal, "Exception: Bad switch: -Q\r\n");
}

// A crypt run that reads its input from a terminal says so once, with how to
// end it, -quiet or not; from a pipe or a file it says nothing (above).
TEST(Run, ReadingATerminalIsSaidOnce) {
  if (testing::run_shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  testing::TempDir dir;
  const std::string end =
      " from the terminal: end with Ctrl-D at the start of a line (-t FILE reads a file "
      "instead).";
  struct Case {
    std::vector<std::string> args;
    std::string typed, notice;
    int status;
  };
  const std::vector<Case> cases = {
      {{"-k", kKey, "-e"}, "c2VjcmV0\n", "the plaintext as base64 text lines", 0},
      {{"-k", kKey, "-e", "-q"}, "c2VjcmV0\n", "the plaintext as base64 text lines", 0},
      {{"-k", kKey, "-e", "-t", "-", "-u", dir.file("sealed")}, "secret\n", "the plaintext", 0},
      {{"-k", kKey, "-d"}, "", "the container's text lines (IV, base64 data, end marker)", 1},
  };
  for (const auto& c : cases) {
    // script(1) runs the program with a new terminal as its standard streams
    // and types what it reads, then Ctrl-D.
    const std::string command = "printf '%s\\004' " + testing::shell_quote(c.typed) +
                                " | script -qec " +
                                testing::shell_quote(testing::tessaret_command(c.args)) +
                                " /dev/null >" + testing::shell_quote(dir.file("shown"));
    EXPECT_EQ(testing::run_shell(command), c.status) << c.notice;
    const std::string shown = testing::read_file(dir.file("shown"));
    const std::string notice = "Reading " + c.notice + end;
    const size_t at = shown.find(notice);
    EXPECT_NE(at, std::string::npos) << shown;
    EXPECT_EQ(shown.find(notice, at + 1), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace jorv
