// SPDX-License-Identifier: Apache-2.0
// What a user is told at first use, run as whole processes: the messages
// that name what was given, the warnings for a PIN, a pool or a file that is
// weaker than it looks, the PIN asked twice for an age recipient, a closed
// pipe, and the README's quick start run as written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/warnings.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/session.h"

namespace jorv {
namespace {

using testing::run_tessaret;

const std::string kPin = "27182818";
const std::string kWarnedPin = "passw0rd";
const std::string kDigitsWarning = "Warning: at -work 0 each of the PIN's last six characters";

// A photograph-like image small enough to harvest in a moment.
class FirstUse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    photo_dir = new testing::TempDir;
    ASSERT_TRUE(testing::make_sample_image(photo_dir->file("photo.jpg"), 512, 384));
  }
  static void TearDownTestSuite() {
    delete photo_dir;
    photo_dir = nullptr;
  }
  static std::string photo() { return photo_dir->file("photo.jpg"); }

  // A file holding `text`, with permission bits `mode`.
  std::string file(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir.file(name);
    testing::write_file(path, text);
    ::chmod(path.c_str(), mode);
    return path;
  }

  static testing::TempDir* photo_dir;
  testing::TempDir dir;
};

testing::TempDir* FirstUse::photo_dir = nullptr;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each message names what was given and says what would work.
TEST_F(FirstUse, MessagesNameWhatWasGiven) {
  const std::string notes = file("notes.txt", "my notes\n");
  const std::string fake = file("fake.jpg", "not a photograph\n");
  const std::string png = file("fake.png", "\x89PNX....");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input, hint, exception;  // hint: a part of the hint line, if any
  };
  const std::vector<Case> cases = {
      {"no value after -o",
       {"-pin", kPin, photo(), "-o"},
       "",
       "--pin-file=pin.txt",
       "Bad switch: -o (-pool) needs a value, and none follows it"},
      {"no value after -s",
       {"-pin", kPin, photo(), "-s"},
       "",
       "",
       "Bad switch: -s (-stdout) needs a value, and none follows it"},
      {"unknown mode",
       {"-pin", kPin, photo(), "-mode", "lowXor"},
       "",
       "the modes are lowxor (the default) and pixelxor, whose keys are uniform",
       "Unknown mode lowXor"},
      {"unknown crypto without -e",
       {"-pin", kPin, photo(), "-c", "zz"},
       "",
       "",
       "Bad switch: -c (-crypto) takes a, x or ax, not \"zz\""},
      {"unknown crypto, long",
       {"-pin", kPin, photo(), "--crypto=ab"},
       "",
       "",
       "Bad switch: --crypto takes a, x or ax, not \"ab\""},
      {"a text file as image, before the prompt",
       {"-pin", "-", notes, "-e"},
       "",
       "\"" + notes + "\" is of no known image format",
       "No file loaded."},
      {"a forgotten -t, before the prompt",
       {"-pin", "-", photo(), "-e", fake},
       "",
       "\"" + fake + "\" does not start as a JPEG file does (FF D8 FF)",
       "Failure loading X file(s)."},
      {"a PNG without its signature",
       {"-pin", "-", png, "-e"},
       "",
       "does not start as a PNG file does",
       "No file loaded."},
      {"a container whose marker was another",
       {"-pin", kPin, photo(), "-d", "-o", "16"},
       "e64211bb75cf651c5d68c5021d3bb423\nrroZBuo7tIgq026Vdhb4WDvb8znJ\nEND\n",
       "holds no end-of-data marker line \"*** JoRV-EOD ***\"",
       "Input data size is not a multiple of 4"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args, c.input);
    testing::expect_failure(r, c.exception, c.name);
    if (!c.hint.empty()) {
      EXPECT_TRUE(has(r.err, "Hint: ")) << c.name << "\n" << r.err;
    }
    EXPECT_TRUE(has(r.err, c.hint)) << c.name << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "terminal")) << c.name << "\n" << r.err;  // no PIN was asked for
  }
}

// Forms a user tries first, read as they mean.
TEST_F(FirstUse, FormsReadAsMeant) {
  const std::string pin = file("pin.txt", kPin + "\n");
  const auto expected = run_tessaret({"-pin", kPin, photo(), "-o", "16", "-q"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"-pin-file - reads standard input",
       {"-pin-file", "-", photo(), "-o", "16", "-q"},
       kPin + "\n"},
      {"--option=value", {"--pin-file=" + pin, photo(), "--pool=16", "-q"}, ""},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args, c.input);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, expected.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  for (const std::string word : {"-v", "--version"}) {
    const auto r = run_tessaret({word});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_TRUE(r.out.starts_with("tessaret ")) << word;
  }
}

// Warnings come with -quiet too, and never change a key or stop a run.
TEST_F(FirstUse, WarningsSayWhatIsWeak) {
  const std::string shared_pin = file("shared-pin.txt", kPin + "\n", 0644);
  const std::string own_pin = file("own-pin.txt", kPin + "\n", 0600);
  const std::string text = "aGVsbG8=\n";  // "hello"
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input, warning;  // warning: a part of it, or empty for none
  };
  const std::vector<Case> cases = {
      {"letters in the last six at -work 0",
       {"-pin", kWarnedPin, photo(), "-e", "-o", "16"},
       text,
       kDigitsWarning},
      {"an age recipient too",
       {"-pin", kWarnedPin, photo(), "-age-recipient", "-o", "16"},
       "",
       kDigitsWarning},
      {"and an identity",
       {"-pin", kWarnedPin, photo(), "-age-identity", "-o", "16"},
       "",
       kDigitsWarning},
      {"not a key that is only shown", {"-pin", kWarnedPin, photo(), "-o", "16"}, "", ""},
      {"not a PIN of digits", {"-pin", kPin, photo(), "-e", "-o", "16"}, text, ""},
      {"a biased pool",
       {"-pin", kPin, photo(), "-e", "-m", "product", "-o", "64"},
       text,
       "Warning: -mode product gives biased keys here: "},
      {"a PIN file others can read",
       {"-pin-file", shared_pin, photo(), "-o", "16"},
       "",
       "Warning: the PIN file " + shared_pin + " can be read by other users (mode 0644)"},
      {"not one for its owner alone", {"-pin-file", own_pin, photo(), "-o", "16"}, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-q");
    const auto r = run_tessaret(args, c.input);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.warning)) << c.name << "\n" << r.err;
      EXPECT_EQ(testing::lines(r.err).size(), 1u) << c.name << "\n" << r.err;
    }
  }
  // The warning tells the truth: passw0rd and pass70r4 give one key.
  EXPECT_EQ(run_tessaret({"-pin", kWarnedPin, photo(), "-o", "16", "-q"}).out,
            run_tessaret({"-pin", "pass70r4", photo(), "-o", "16", "-q"}).out);
}

// The figures of the bias warning, and where it stays silent.
TEST(PoolBiasWarning, NamesTheModeAndTheFigure) {
  struct Case {
    PoolBias bias;
    std::string expected;  // empty: no warning
  };
  const std::vector<Case> cases = {
      {{32768, 0.5, 1.2, 0.004, 0.0276}, ""},
      {{32768, 0.378, 124.9, 0.01, 0.0276},
       "Warning: -mode m gives biased keys here: 37.8 % one bits, 125 standard deviations from "
       "half. The keys are what they always were; -mode lowxor or pixelxor gives uniform keys."},
      {{32768, 0.5, 0.5, 0.15, 0.0276},
       "Warning: -mode m gives biased keys here: serial correlation 0.15, beyond 0.0276 (5/sqrt of "
       "32768 bytes). The keys are what they always were; -mode lowxor or pixelxor gives uniform "
       "keys."},
      {{32768, 0.5, 5.0, -0.0276, 0.0276}, ""},  // at the limits: not beyond them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pool_bias_warning("m", c.bias).value_or(""), c.expected);
  }
  std::vector<uint8_t> uniform(4096);
  for (size_t i = 0; i < uniform.size(); ++i) uniform[i] = static_cast<uint8_t>(i * 167 + i / 256);
  EXPECT_FALSE(ones_biased(measure_pool_bias(uniform)));
  const std::vector<uint8_t> heavy(4096, 0x01);
  const PoolBias bias = measure_pool_bias(heavy);
  EXPECT_DOUBLE_EQ(bias.one_bits, 0.125);
  EXPECT_TRUE(ones_biased(bias));
}

TEST(PinDigitsWarning, OnlyForLettersAmongTheLastSixAtLevelZero) {
  EXPECT_TRUE(pin_digits_warning("abcdef", 0));
  EXPECT_TRUE(pin_digits_warning("1234567a", 0));
  EXPECT_TRUE(pin_digits_warning("12345 78", 0));
  EXPECT_FALSE(pin_digits_warning("123456", 0));
  EXPECT_FALSE(pin_digits_warning("letters123456", 0));  // before the last six, a byte each
  EXPECT_FALSE(pin_digits_warning("abcdef", 1));
}

// The identity, a secret key, goes to a file others can read: said at once.
TEST_F(FirstUse, SecretOutputToAReadableFile) {
  const std::string identity = dir.file("id.txt"), err = dir.file("err.txt");
  const std::string command =
      "umask 022; " +
      testing::tessaret_command({"-pin", kPin, photo(), "-o", "16", "-q", "-age-identity"}) +
      " > " + testing::shell_quote(identity) + " 2> " + testing::shell_quote(err);
  ASSERT_EQ(testing::run_shell(command), 0);
  EXPECT_TRUE(has(testing::read_file(err),
                  "Warning: standard output, a file that now holds a "
                  "secret key, can be read by other users (mode 0644)"));
  EXPECT_TRUE(testing::read_file(identity).starts_with("# public key: age1"));
  const std::string private_command =
      "umask 077; " +
      testing::tessaret_command({"-pin", kPin, photo(), "-o", "16", "-q", "-age-identity"}) +
      " > " + testing::shell_quote(dir.file("own.txt")) + " 2> " + testing::shell_quote(err);
  ASSERT_EQ(testing::run_shell(private_command), 0);
  EXPECT_EQ(testing::read_file(err), "");
}

// Plain text piped in is read as base64: the report says what it decoded to.
TEST_F(FirstUse, Base64InputReported) {
  const auto r = run_tessaret({"-pin", kPin, photo(), "-e", "-o", "16"}, "password\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "\nBase64 input=6 bytes decoded from the text on standard input (-t - "
                  "reads raw bytes)\nFile encryption time="))
      << r.err;
  const auto quiet = run_tessaret({"-pin", kPin, photo(), "-e", "-o", "16", "-q"}, "password\n");
  EXPECT_EQ(quiet.err, "");
  const std::string raw = file("raw.txt", "password\n");
  const auto file_input =
      run_tessaret({"-pin", kPin, photo(), "-e", "-o", "16", "-t", raw, "-u", "-"});
  EXPECT_FALSE(has(file_input.err, "Base64 input=")) << file_input.err;
}

// A reader that goes away ends the run as it ends cat: SIGPIPE, no message.
TEST_F(FirstUse, ClosedPipeEndsAsCatDoes) {
  const std::string big = dir.file("big"), status = dir.file("status"), err = dir.file("err");
  testing::write_file(big, std::string(4 << 20, 'x'));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-pin", kPin, photo(), "-o", "16", "-q", "-e", "-t", big, "-u",
                                 "-"},
        std::vector<std::string>{"-pin", kPin, photo(), "-o", "16", "-q", "-e", "-t", big}}) {
    std::string command = "(";
    command += testing::tessaret_command(args);
    command += " 2> " + testing::shell_quote(err);
    command += "; echo $? > " + testing::shell_quote(status);
    command += ") | head -c 10 > /dev/null";
    testing::run_shell(command);
    EXPECT_EQ(testing::read_file(status), "141\n") << args.back();
    EXPECT_EQ(testing::read_file(err), "") << args.back();
  }
}

// The recipient decides every later backup: a PIN typed at the terminal is
// asked twice, and a mismatch is refused before anything is printed.
TEST_F(FirstUse, RecipientPinAskedTwice) {
  const std::vector<std::string> args = {"-pin", "-", photo(), "-o", "16", "-age-recipient", "-q"};
  const auto same = testing::run_in_session(args, {kPin + "\n", kPin + "\n"});
  EXPECT_EQ(same.status, 0) << same.terminal;
  EXPECT_TRUE(has(same.terminal, "PIN: \r\nRepeat PIN: \r\n")) << same.terminal;
  EXPECT_EQ(same.echo_off_at_prompt, std::vector<bool>(2, true));
  EXPECT_EQ(same.out,
            run_tessaret({"-pin", kPin, photo(), "-o", "16", "-age-recipient", "-q"}).out);
  const auto typo = testing::run_in_session(args, {kPin + "\n", "27182819\n"});
  EXPECT_EQ(typo.status, 1) << typo.terminal;
  EXPECT_EQ(typo.out, "");
  EXPECT_TRUE(has(typo.terminal, "Exception: The two entries of the PIN differ: nothing was done."))
      << typo.terminal;
  // An identity, made again at each restore, is asked once.
  const auto identity = testing::run_in_session(
      {"-pin", "-", photo(), "-o", "16", "-age-identity", "-q"}, {kPin + "\n"});
  EXPECT_EQ(identity.status, 0) << identity.terminal;
  EXPECT_FALSE(has(identity.terminal, "Repeat PIN")) << identity.terminal;
}

// The README's quick start, its commands run as written in a copy of the
// source tree whose build/ is this build, with the PIN from a file for
// "-pin -". The test command is left out: it runs this very test.
TEST(Readme, QuickStartRunsAsWritten) {
  const std::filesystem::path source = std::filesystem::path(TESSARET_FIXTURES) / ".." / "..";
  std::istringstream readme(testing::read_file(source / "README.md"));
  std::vector<std::string> commands;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("    ")) {
      commands.push_back(line.substr(4));
    } else if (!commands.empty()) {
      break;  // the first block is the quick start
    }
  }
  ASSERT_GE(commands.size(), 5u);
  EXPECT_TRUE(commands.front().starts_with("bash scripts/setup.sh && build/tessaret"));
  EXPECT_TRUE(commands.back().starts_with("bash scripts/test.sh"));
  commands.pop_back();

  testing::TempDir copy;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (name != "build")
      std::filesystem::create_directory_symlink(entry.path(), copy.path() / name);
  }
  std::filesystem::create_directory_symlink(TESSARET_BUILD_DIR, copy.path() / "build");
  testing::write_file(copy.path() / "pin.txt", kPin + "\n");
  ::chmod((copy.path() / "pin.txt").c_str(), 0600);
  testing::write_file(copy.path() / "notes.txt", "the notes\n");
  std::string recipient;
  for (std::string command : commands) {
    const size_t asked = command.find("-pin - ");
    ASSERT_NE(asked, std::string::npos) << command;
    command.replace(asked, 7, "-pin-file pin.txt ");
    const std::string out = copy.file("out.txt");
    const int status =
        testing::run_shell("cd " + testing::shell_quote(copy.path().string()) + " && (" + command +
                           ") > " + testing::shell_quote(out) + " 2>&1");
    EXPECT_EQ(status, 0) << command << "\n" << testing::read_file(out);
    recipient = testing::read_file(out);
  }
  EXPECT_EQ(testing::read_file(copy.path() / "notes.out"), "the notes\n");
  EXPECT_TRUE(recipient.starts_with("age1")) << recipient;
}

}  // namespace
}  // namespace jorv
