// SPDX-License-Identifier: Apache-2.0
// What a new user types before reading the manual: each guessed form either
// does what it looks like or ends with status 1 and a message that says
// why, before anything is read; the forms that always worked keep working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"
#include "support/session.h"

namespace jorv {
namespace {

using testing::kKey;
using testing::run_tessaret;

// A 64 x 64 image of varied pixels: two 256-bit keys of the default mode.
void write_varied_image(const std::string& path) {
  std::string pixels;
  for (int i = 0; i < 64 * 64 * 3; ++i) pixels.push_back(static_cast<char>(i * 131 % 251));
  testing::write_ppm(path, 64, 64, pixels);
}

const std::string kPoolTakes =
    "Bad switch: -o (-pool) takes a number of keys (1024, 4k; 0 for as many as the images "
    "allow), not ";
const std::string kOutputNote = " (the output file is -output, -u)";

TEST(GuessedForms, RefusedWithTheirMessage) {
  testing::TempDir dir;
  const std::string image = dir.file("photo.ppm");
  write_varied_image(image);
  struct Case {
    std::vector<std::string> args;
    std::string input, err;  // standard error, whole
  };
  const std::string pin_survey =
      "Exception: -pin '*' surveys 100 random PINs and makes no key to encrypt or decrypt with: "
      "give the PIN, or leave out -e and -d.\n";
  const std::string mode_survey =
      "Exception: -mode '*' surveys all six modes and makes no key to encrypt or decrypt with: "
      "give one mode, or leave out -e and -d.\n";
  const std::vector<Case> cases = {
      {{"-p", "*", image, "-e"}, "c2VjcmV0\n", pin_survey},
      {{"--pin", "*", image, "--encrypt", "-t", image, "-u", dir.file("x.enc")}, "", pin_survey},
      {{"-p", "123456", image, "-m", "*", "-d"}, "", mode_survey},
      // Half digits: it could be a secret, so it is not shown.
      {{"-p", "123456", image, "-o", "2024.enc"},
       "",
       "Exception: " + kPoolTakes + "\"********\"" + kOutputNote + "\n"},
      {{"-p", "123456", image, "-o", "7.enc"},
       "",
       "Exception: " + kPoolTakes + "\"7.enc\"" + kOutputNote + "\n"},
      {{"-p", "123456", image, "-o", "1.5"},
       "",
       "Exception: " + kPoolTakes + "\"1.5\"" + kOutputNote + "\n"},
      {{"-p", "123456", image, "--pool", "12/3"},
       "",
       "Exception: Bad switch: --pool takes a number of keys (1024, 4k; 0 for as many as the "
       "images allow), not \"12/3\"" +
           kOutputNote + "\n"},
      {{"-p", "123456", image, "-n", "3.enc"},
       "",
       "Exception: Bad switch: -n (-key-index) takes a key index, a whole number such as 7 (-1 "
       "for the one the PIN selects), not \"3.enc\"\n"},
      {{"-p", "123456", image, "-a", "128.5"},
       "",
       "Exception: Bad switch: -a (-aes) takes a key size in bits: 96, 128, 192 or 256, not "
       "\"128.5\"\n"},
      {{"-p", "123456", image, "--bogus"}, "", "Exception: Bad switch: --bogus\n"},
      {{"-p", "123456", image, "---pin", "654321"}, "", "Exception: Bad switch: ---pin\n"},
      // After "--" every word names a file.
      {{"-p", "123456", "--", image, "-o", "2"}, "", "Exception: File not found: **\n"},
      {{"-k", kKey, "-d"},
       "",
       "Hint: the input is empty: there is no container to decrypt (-t FILE reads one from a "
       "file).\nException: string_view::substr\n"},
      {{"-p", "123456", image, "-o", "2", "-s", "-1h"},
       "",
       "Hint: a number alone is a count of keys from key 0 (-s 5h: keys 0 to 4); first:count "
       "starts elsewhere (-s 417:1h: key 417), and a negative first counts back from the end (-s "
       "-1:1h: the last key).\nException: Key style range lies outside the key pool of 2 keys.\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }
}

// Every option read with two dashes is the option read with one; the
// single-dash forms and the numbers they always read stay as they were.
TEST(GuessedForms, TwoDashesReadAsOne) {
  testing::TempDir dir;
  const std::string image = dir.file("photo.ppm");
  write_varied_image(image);
  const auto one = run_tessaret(
      {"-p", "123456", image, "-a", "128bits", "-o", "+2", "-n", " 1", "-s", "0:2b", "-q"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(testing::lines(one.out).size(), 2u);
  EXPECT_EQ(testing::lines(one.out)[0].size(), 128u);
  const auto two = run_tessaret({"--pin", "123456", image, "--aes", "128bits", "--pool", "+2",
                                 "--key-index", " 1", "--stdout", "0:2b", "--quiet"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, one.out);
  const auto short_two = run_tessaret(
      {"--p", "123456", image, "--a", "128bits", "--o", "+2", "--n", " 1", "--s", "0:2b", "--q"});
  EXPECT_EQ(short_two.out, one.out);
}

TEST(GuessedForms, DoubleDashEndsTheOptions) {
  testing::TempDir dir;
  write_varied_image(dir.file("-x.ppm"));
  const std::string in_dir = "cd " + testing::shell_quote(dir.path().string()) + " && ";
  const std::string out = testing::shell_quote(dir.file("out"));
  const std::string err = testing::shell_quote(dir.file("err"));
  EXPECT_EQ(
      testing::run_shell(
          in_dir + testing::tessaret_command({"-p", "123456", "-o", "2", "-q", "--", "-x.ppm"}) +
          " >" + out + " 2>" + err),
      0)
      << testing::read_file(dir.file("err"));
  EXPECT_EQ(testing::read_file(dir.file("out")).size(), 65u);  // one key and its line end
  EXPECT_EQ(
      testing::run_shell(in_dir + testing::tessaret_command({"-p", "123456", "-o", "2", "-x.ppm"}) +
                         " 2>" + err),
      1);
  EXPECT_EQ(testing::read_file(dir.file("err")), "Exception: Bad switch: -x.ppm\n");
}

// `text` with each line end replaced by `line_end`.
std::string with_line_ends(const std::string& text, const std::string& line_end) {
  std::string out;
  for (const std::string& line : testing::lines(text)) out += line + line_end;
  return out;
}

// A container in the text form opens whatever ends its lines: CR LF, blanks
// before the line feed; and a marker that ends in a blank.
TEST(GuessedForms, TextContainersReadBlanksAndCarriageReturnsAsLineEnds) {
  const std::string plain = "c2VjcmV0IHRleHQ=";  // "secret text"
  const std::vector<std::string> line_ends = {"\n", "\r\n", " \n", "\t \r\n", "\t\n"};
  for (const std::string marker : {"", ":END ", ":*** JoRV-EOD ***"}) {
    const std::vector<std::string> encrypt = {"-k", kKey, "-e", "-x", "01" + marker};
    const auto sealed = run_tessaret(
        marker.empty() ? std::vector<std::string>{"-k", kKey, "-e"} : encrypt, plain + "\r\n");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    for (const auto& line_end : line_ends) {
      for (const std::string& opened_with : {"01" + marker, std::string("01:END")}) {
        if (opened_with == "01:END" && marker != ":END ") continue;
        const auto r = run_tessaret({"-k", kKey, "-d", "-x", opened_with, "-q"},
                                    with_line_ends(sealed.out, line_end));
        EXPECT_EQ(r.status, 0) << marker << " " << opened_with << " '" << line_end << "' " << r.err;
        EXPECT_EQ(testing::lines(r.out).front(), plain) << marker << " '" << line_end << "'";
      }
    }
  }
}

// One Ctrl-D at the start of a line ends a container pasted at a terminal,
// as it ends a plaintext.
TEST(GuessedForms, OneCtrlDEndsAPastedContainer) {
  const auto sealed = run_tessaret({"-k", kKey, "-e", "-c", "x"}, "c2VjcmV0\n");
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const auto r = testing::run_on_terminal({"-k", kKey, "-d", "-q"}, sealed.out + "\x04");
  EXPECT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(testing::lines(r.out).front(), "c2VjcmV0");
}

// The work factor runs for seconds: a terminal shows it running, and the
// line goes once it ends; -quiet and a pipe show nothing.
TEST(GuessedForms, WorkFactorShowsItsProgressOnATerminal) {
  testing::TempDir dir;
  const std::string image = dir.file("photo.ppm");
  write_varied_image(image);
  const std::vector<std::string> args = {"-p", "123456", image, "-o", "2", "-w", "1"};
  const std::string line = "\rPIN work 1 (Argon2id, 2 passes, 64 MiB): 0.";
  const auto shown = testing::run_in_session(args, {});
  EXPECT_EQ(shown.status, 0) << shown.terminal;
  const size_t at = shown.terminal.find(line);
  ASSERT_NE(at, std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("\r\x1b[K", at + line.size()), std::string::npos);
  auto quiet = args;
  quiet.push_back("-q");
  EXPECT_EQ(testing::run_in_session(quiet, {}).terminal.find("PIN work 1 ("), std::string::npos);
  const auto piped = testing::run_in_session(args, {}, false);
  EXPECT_EQ(piped.status, 0) << piped.terminal;
  EXPECT_EQ(piped.terminal.find("PIN work 1 ("), std::string::npos);
}

}  // namespace
}  // namespace jorv
