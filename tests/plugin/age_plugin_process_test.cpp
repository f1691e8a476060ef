// SPDX-License-Identifier: Apache-2.0
// The age plugin as a whole process, with Debian's real age: the identity
// file that -age-plugin prints, and age opening files with it (made by age
// and by -c age), the PIN typed at age's prompt on a pseudo-terminal or read
// from TESSARET_PIN_FILE with no terminal at all. age finds
// age-plugin-tessaret on a PATH that holds the absolute build folder (it
// refuses a plugin found through the current one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypt/age_keys.h"
#include "plugin/identity_v1.h"
#include "plugin/plugin_identity.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/session.h"

namespace jorv {
namespace {

using testing::read_file;
using testing::run_shell;
using testing::run_tessaret;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

using Words = std::vector<std::string>;

const std::string kPin = "27182818";
const std::string kWrongPinText(jorv::kWrongPin);

Words with(Words args, const Words& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Two small images of the fixtures, copied where a test may change them,
// the PIN in a file, an identity file made from them, and a plaintext.
class AgePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.ppm", "b.ppm"}) {
      std::filesystem::copy_file(std::string(TESSARET_FIXTURES) + "/harvest/" + name,
                                 dir_.file(name));
    }
    write_file(dir_.file("pin"), kPin + "\n");
    const auto made =
        run_tessaret(with(key_args(), {"-pin-file", dir_.file("pin"), "-age-plugin"}));
    ASSERT_EQ(made.status, 0) << made.err;
    identity_file_ = made.out;
    write_file(dir_.file("identity.txt"), identity_file_);
    recipient_ = first_line(identity_file_).substr(std::string("# public key: ").size());
    std::string plain;
    for (int i = 0; i < 70000; ++i) plain.push_back(static_cast<char>(i * 13 + i / 253));
    write_file(dir_.file("plain"), plain);
  }

  // What makes the key, the PIN aside.
  Words key_args() const {
    return {"-o", "5", "-mode", "lowmerge", dir_.file("a.ppm"), dir_.file("b.ppm")};
  }

  // Encrypts the plaintext with age to `recipient`, armored or not.
  std::string sealed_by_age(const std::string& recipient, bool armor) const {
    const std::string sealed = dir_.file(armor ? "plain.asc" : "plain.age");
    EXPECT_EQ(run_shell("age " + std::string(armor ? "-a " : "") + "-r " + recipient + " -o " +
                        shell_quote(sealed) + " " + shell_quote(dir_.file("plain"))),
              0);
    return sealed;
  }

  // The plaintext as age writes it for the identity's recipient (binary and
  // armored) and as this program's -c age writes it for the same images and
  // PIN.
  Words sealed_for_identity() const {
    const std::string own = dir_.file("plain.tessaret.age");
    const auto made = run_tessaret(with(key_args(), {"-pin-file", dir_.file("pin"), "-c", "age",
                                                     "-e", "-t", dir_.file("plain"), "-u", own}));
    EXPECT_EQ(made.status, 0) << made.err;
    return {sealed_by_age(recipient_, false), sealed_by_age(recipient_, true), own};
  }

  // Runs "age -d" with the identity file (or `identity_args`) on `sealed`, in
  // an environment that has the build folder on PATH and, if given, `pin_file`
  // as TESSARET_PIN_FILE; with a terminal, `answers` are typed at its prompts.
  testing::SessionResult age_decrypt(const std::string& sealed, const Words& answers,
                                     bool terminal = true, const std::string& pin_file = "",
                                     Words identity_args = {}) const {
    Words args = {"PATH=" + std::string(TESSARET_BUILD_DIR) + ":/usr/bin:/bin"};
    if (!pin_file.empty()) args.push_back(std::string(kPinFileVariable) + "=" + pin_file);
    if (identity_args.empty()) identity_args = {"-i", dir_.file("identity.txt")};
    args = with(with(with(args, {"age", "-d"}), identity_args), {sealed});
    return testing::run_program_in_session("/usr/bin/env", args, answers, terminal);
  }

  TempDir dir_;
  std::string identity_file_;
  std::string recipient_;
};

// The recipient is -age-identity's; the comment names the images; the line
// reads back to the paths and options given, the key index not among them
// when it came from the PIN.
TEST_F(AgePlugin, TheIdentityFileNamesTheImagesAndTheRecipient) {
  const auto native =
      run_tessaret(with(key_args(), {"-pin-file", dir_.file("pin"), "-age-identity"}));
  ASSERT_EQ(native.status, 0);
  EXPECT_EQ(first_line(identity_file_), first_line(native.out));
  const Words lines = testing::lines(identity_file_);
  ASSERT_EQ(lines.size(), 3u) << identity_file_;
  EXPECT_EQ(lines[1], "# images: " + dir_.file("a.ppm") + ", " + dir_.file("b.ppm"));
  const PluginIdentity identity = read_plugin_identity(lines[2]);
  EXPECT_EQ(identity.image_paths, (Words{dir_.file("a.ppm"), dir_.file("b.ppm")}));
  EXPECT_EQ(identity.mode, Mode::lowmerge);
  EXPECT_EQ(identity.pool_size, 5u);
  EXPECT_EQ(identity.key_index, std::nullopt);
  EXPECT_EQ(parse_age_recipient(recipient_).key, identity.recipient);
}

// Whatever the options, the plugin makes the key that -age-identity makes
// for them: its recipient heads the identity file, and age opens a file
// made for it. A mode chosen before -aes walks by the size then in effect,
// and a pool of 0 becomes what the images allow; a session key is asked
// for at age's prompt.
TEST_F(AgePlugin, ThePluginMakesTheKeyThatAgeIdentityMakes) {
  const std::string a = dir_.file("a.ppm"), b = dir_.file("b.ppm");
  const std::vector<std::pair<Words, Words>> rows = {
      {{"-o", "5", "-mode", "pixelxor", "-aes", "128", a, b}, {}},
      // A pool of 10 that lowxor fills under 96-bit keys but refuses under
      // 256-bit ones, which walk 768 pixels a key.
      {{"-aes", "96", "-mode", "lowxor", "-aes", "256", "-o", "10", "-n", "1", a, b}, {}},
      {{"-aes", "192", "-mode", "colorcode", "-o", "3", "-n", "2", b, a}, {}},
      {{"-o", "0", "-mode", "lowmerge", "-factor", "blue", a}, {}},
      {{"-work", "1", "-o", "4", "-y", "5eed", a}, {"5eed\n"}},
  };
  for (const auto& [args, answers] : rows) {
    const Words pin = {"-pin-file", dir_.file("pin"), "-q"};
    const auto native = run_tessaret(with(with(args, pin), {"-age-identity"}));
    const auto made = run_tessaret(with(with(args, pin), {"-age-plugin"}));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(first_line(made.out), first_line(native.out)) << args[1];
    write_file(dir_.file("identity.txt"), made.out);
    const std::string recipient = first_line(made.out).substr(std::string("# public key: ").size());
    const auto r =
        age_decrypt(sealed_by_age(recipient, false), answers, !answers.empty(), dir_.file("pin"));
    EXPECT_EQ(r.status, 0) << args[1] << r.terminal;
    EXPECT_EQ(r.out, read_file(dir_.file("plain"))) << args[1];
  }
}

// Relative image paths are stored absolute: age runs the plugin elsewhere.
TEST_F(AgePlugin, RelativePathsAreStoredAbsolute) {
  const std::string made = dir_.file("made");
  ASSERT_EQ(run_shell("cd " + shell_quote(dir_.path().string()) + " && " +
                      testing::tessaret_command(
                          {"-p", kPin, "-o", "5", "-n", "3", "a.ppm", "-age-plugin", "-q"}) +
                      " > " + shell_quote(made)),
            0);
  const PluginIdentity identity = read_plugin_identity(testing::lines(read_file(made)).at(2));
  EXPECT_EQ(identity.image_paths, Words{dir_.file("a.ppm")});
  EXPECT_EQ(identity.key_index, 3u);
}

TEST_F(AgePlugin, RefusedWhereItCannotServe) {
  const std::string image = dir_.file("a.ppm");
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"-k", testing::kKey, "-age-plugin"},
       "-age-plugin names the images for age-plugin-tessaret to make the key again: it cannot go "
       "with -key or -key-file."},
      {{"-p", kPin, image, "-age-plugin", "-age-identity"},
       "-age-plugin cannot go with -age-identity or -age-recipient: the identity file's first "
       "line holds the recipient."},
      {{"-p", kPin, image, "-age-recipient", "-age-plugin"},
       "-age-plugin cannot go with -age-identity or -age-recipient: the identity file's first "
       "line holds the recipient."},
      {{"-p", kPin, image, "-age-plugin", "-e"},
       "-age-plugin cannot go with -encrypt (-e) or -decrypt (-d): age encrypts to the recipient "
       "and decrypts with the identity."},
  };
  for (const auto& [args, message] : cases) {
    const auto r = run_tessaret(args);
    testing::expect_failure(r, message, args.back());
    EXPECT_EQ(r.out, "");
  }
}

// The PIN typed at the terminal is asked twice, and a mismatch refused.
TEST_F(AgePlugin, ATypedPinIsAskedTwice) {
  const Words args = with(key_args(), {"-pin", "-", "-age-plugin"});
  const auto same = testing::run_in_session(args, {kPin + "\n", kPin + "\n"});
  EXPECT_EQ(same.status, 0) << same.terminal;
  EXPECT_EQ(same.out, identity_file_);
  const auto differ = testing::run_in_session(args, {kPin + "\n", "27182819\n"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_EQ(differ.out, "");
}

TEST_F(AgePlugin, AgeOpensFilesWithThePinTypedAtItsPrompt) {
  for (const std::string& sealed : sealed_for_identity()) {
    const auto r = age_decrypt(sealed, {kPin + "\n"});
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.out, read_file(dir_.file("plain"))) << sealed;
    EXPECT_NE(r.terminal.find("PIN for " + dir_.file("a.ppm") + " and 1 more image: "),
              std::string::npos)
        << r.terminal;
  }
}

TEST_F(AgePlugin, APinFileServesWithNoTerminal) {
  for (const std::string& sealed : sealed_for_identity()) {
    const auto r = age_decrypt(sealed, {}, false, dir_.file("pin"));
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.out, read_file(dir_.file("plain"))) << sealed;
  }
  const auto without = age_decrypt(sealed_by_age(recipient_, false), {}, false);
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.terminal.find("age could not ask for the PIN"), std::string::npos)
      << without.terminal;
  EXPECT_NE(without.terminal.find(std::string(kPinFileVariable)), std::string::npos);
}

TEST_F(AgePlugin, AWrongPinIsSaidAndAskedAgain) {
  const auto r = age_decrypt(sealed_by_age(recipient_, false), {"31415926\n", kPin + "\n"});
  EXPECT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.out, read_file(dir_.file("plain")));
  EXPECT_NE(r.terminal.find(kWrongPinText), std::string::npos) << r.terminal;
}

// A changed image gives another recipient; a missing one cannot be read.
// Either way age fails with the plugin's words, and nothing is written.
TEST_F(AgePlugin, AChangedOrMissingImageFailsClearly) {
  const std::string sealed = sealed_by_age(recipient_, false);
  std::string pixels = read_file(dir_.file("b.ppm"));
  pixels.back() = static_cast<char>(pixels.back() ^ 1);
  write_file(dir_.file("b.ppm"), pixels);
  const auto changed = age_decrypt(sealed, {}, false, dir_.file("pin"));
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "");
  EXPECT_NE(changed.terminal.find(kWrongPinText), std::string::npos) << changed.terminal;
  EXPECT_NE(changed.terminal.find("an image changed"), std::string::npos) << changed.terminal;
  std::filesystem::remove(dir_.file("b.ppm"));
  const auto missing = age_decrypt(sealed, {}, false, dir_.file("pin"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.terminal.find(dir_.file("b.ppm")), std::string::npos) << missing.terminal;
}

TEST_F(AgePlugin, AFileForAnotherRecipientMatchesNoIdentity) {
  const std::string other = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";
  const auto r = age_decrypt(sealed_by_age(other, false), {}, false, dir_.file("pin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.terminal.find("no identity matched"), std::string::npos) << r.terminal;
}

TEST_F(AgePlugin, AnIdentityWithoutImagesSaysHowToMakeOne) {
  const auto r = age_decrypt(sealed_by_age(recipient_, false), {}, false, dir_.file("pin"),
                             {"-j", "tessaret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.terminal.find("-age-plugin > identity.txt"), std::string::npos) << r.terminal;
}

// The program speaks the plugin protocol when age's flag comes first, and
// nothing else reaches standard output: no report line, no key.
TEST_F(AgePlugin, ThePluginSpeaksOnlyTheProtocol) {
  const std::string file_key = "sixteen byte key";
  const AgeStanza stanza =
      wrap_age_file_key(parse_age_recipient(recipient_),
                        {reinterpret_cast<const uint8_t*>(file_key.data()), file_key.size()});
  const std::string script = "-> grease-x y\nZ3JlYXNl\n-> add-identity " +
                             testing::lines(identity_file_).at(2) +
                             "\n\n-> recipient-stanza 0 X25519 " + stanza.args[1] + "\n" +
                             age_base64(stanza.body) + "\n-> done\n\n-> ok\n\n";
  write_file(dir_.file("script"), script);
  const std::string out = dir_.file("out");
  const std::string command = std::string(kPinFileVariable) + "=" + shell_quote(dir_.file("pin")) +
                              " " + testing::tessaret_command({"--age-plugin=identity-v1"}) +
                              " < " + shell_quote(dir_.file("script")) + " > " + shell_quote(out) +
                              " 2> " + shell_quote(dir_.file("err"));
  ASSERT_EQ(run_shell("cd / && " + command), 0) << read_file(dir_.file("err"));
  EXPECT_EQ(read_file(out), "-> file-key 0\n" +
                                age_base64(std::vector<uint8_t>(file_key.begin(), file_key.end())) +
                                "\n-> done\n\n");
}

TEST_F(AgePlugin, OtherStateMachinesAndAClosedInputEndTheRun) {
  for (const std::string flag : {"--age-plugin=recipient-v1", "--age-plugin=identity-v2"}) {
    const auto r = run_tessaret({flag});
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(flag.substr(std::string("--age-plugin=").size())), std::string::npos)
        << r.err;
  }
  const auto closed = run_tessaret({"--age-plugin=identity-v1"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
}

}  // namespace
}  // namespace jorv
