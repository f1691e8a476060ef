// SPDX-License-Identifier: Apache-2.0
// -age-identity and -age-recipient as whole processes: the identity of the
// key that the same options select, derived independently by
// tests/age_reference.py (Python's cryptography HKDF, PyNaCl's X25519, a
// Bech32 encoder of its own); what age-keygen -y makes of it; real age round
// trips; and the refusals, each before any secret is read.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::read_file;
using testing::run_shell;
using testing::run_tessaret;
using testing::shell_quote;
using testing::TempDir;
using testing::tessaret_command;
using testing::write_file;

using Words = std::vector<std::string>;

std::string image(const std::string& name) {
  return std::string(TESSARET_FIXTURES) + "/harvest/" + name;
}

Words with(Words args, const Words& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Reference {
  std::string identity, recipient;
};

// The reference's identity and recipient of each hexadecimal key.
std::map<std::string, Reference> reference_identities(const Words& keys) {
  TempDir dir;
  std::string command = std::string(TESSARET_PYTHON) + " " +
                        shell_quote(std::string(TESSARET_FIXTURES) + "/../age_reference.py");
  for (const auto& key : keys) command += " " + key;
  EXPECT_EQ(run_shell(command + " > " + dir.file("out")), 0);
  std::map<std::string, Reference> identities;
  std::istringstream out(read_file(dir.file("out")));
  for (const auto& key : keys) out >> identities[key].identity >> identities[key].recipient;
  return identities;
}

// The selected key that `args` give, as -s h prints it.
std::string selected_key(const Words& args) {
  const auto r = run_tessaret(with(args, {"-s", "h"}));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

const std::string kKey128 = "00112233445566778899aabbccddeeff";

// Every derivation option reaches the identity: each row's identity is that
// of the key the same words select. A key given (-key, -key-file) is used as
// it is.
TEST(AgeOutput, IdentityIsThatOfTheSelectedKey) {
  TempDir dir;
  write_file(dir.file("key"), kKey128 + "\n");
  struct Row {
    Words args;
    std::string key;  // the key given; empty: the key the images give
  };
  const std::vector<Row> rows = {
      {{"-p", "314150", "-o", "3", image("a.ppm")}, ""},
      {{"-p", "314150", "-aes", "128", "-mode", "pixelxor", "-o", "80", image("a.ppm")}, ""},
      {{"-p", "27182818", "-aes", "192", "-mode", "colorcode", "-pool", "5", "-n", "3",
        image("a.ppm")},
       ""},
      {{"-p", "Zq-0:81", "-f", "pepper", "-y", "5eed", "-o", "4", image("b.ppm"), image("a.ppm"),
        image("c.ppm")},
       ""},
      {{"-p", "314150", "-work", "1", "-m", "lowmerge", "-o", "2", image("c.ppm")}, ""},
      {{"-k", testing::kKey, "-q"}, testing::kKey},
      {{"-aes", "128", "-key-file", dir.file("key")}, kKey128},
  };
  Words keys;
  for (const Row& row : rows) keys.push_back(row.key.empty() ? selected_key(row.args) : row.key);
  const auto reference = reference_identities(keys);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Reference& expected = reference.at(keys[i]);
    const auto identity = run_tessaret(with(rows[i].args, {"-age-identity"}));
    const auto recipient = run_tessaret(with(rows[i].args, {"-age-recipient"}));
    EXPECT_EQ(identity.status, 0) << i << identity.err;
    EXPECT_EQ(identity.out, "# public key: " + expected.recipient + "\n" + expected.identity + "\n")
        << i;
    EXPECT_EQ(recipient.status, 0) << i << recipient.err;
    EXPECT_EQ(recipient.out, expected.recipient + "\n") << i;
    EXPECT_EQ(identity.err.find("AGE-SECRET-KEY-"), std::string::npos) << i;
  }
}

// The report stays as for keys, its masks too; -quiet leaves it out and
// changes nothing on standard output.
TEST(AgeOutput, ReportIsAsForKeysAndQuietDropsIt) {
  const Words args = {"-p", "27182818", "-o", "3", image("a.ppm"), "-age-identity"};
  const auto r = run_tessaret(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("PIN*=******** => *,*,*,*,*,*\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nSelected key=***\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("27182818"), std::string::npos) << r.err;
  const auto quiet = run_tessaret(with(args, {"-quiet"}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, r.out);
}

TEST(AgeOutput, AgeKeygenGivesTheRecipientOfTheIdentity) {
  TempDir dir;
  const Words args = {"-p", "314150", "-o", "7", "-n", "5", image("a.ppm"), image("b.ppm")};
  const auto identity = run_tessaret(with(args, {"-age-identity"}));
  const auto recipient = run_tessaret(with(args, {"-age-recipient"}));
  ASSERT_EQ(identity.status, 0) << identity.err;
  write_file(dir.file("identity"), identity.out);
  ASSERT_EQ(run_shell("age-keygen -y " + dir.file("identity") + " > " + dir.file("recipient")), 0);
  EXPECT_EQ(read_file(dir.file("recipient")), recipient.out);
}

// Encrypted by age to the recipient, decrypted by age with the identity
// straight from the program: through bash's process substitution, and
// through a pipe ("-i -").
TEST(AgeOutput, AgeDecryptsWhatItEncryptedToTheRecipient) {
  TempDir dir;
  std::string plain;
  for (int i = 0; i < 100000; ++i) plain.push_back(static_cast<char>(i * 7 + i / 251));
  write_file(dir.file("plain"), plain);
  const std::vector<Words> runs = {
      {"-p", "314150", "-o", "5", image("a.ppm")},
      {"-p", "27182818", "-work", "1", "-mode", "lowmerge", "-o", "100", image("b.ppm"),
       image("a.ppm")},
      {"-k", testing::kKey},
  };
  for (const Words& args : runs) {
    const auto recipient = run_tessaret(with(args, {"-age-recipient"}));
    ASSERT_EQ(recipient.status, 0) << recipient.err;
    const std::string sealed = dir.file("plain.age");
    ASSERT_EQ(run_shell("age -r " + recipient.out.substr(0, recipient.out.size() - 1) + " -o " +
                        sealed + " " + dir.file("plain")),
              0);
    const std::string identity = tessaret_command(with(args, {"-age-identity", "-q"}));
    const std::string substituted =
        "age -d -i <(" + identity + ") " + sealed + " > " + dir.file("opened");
    ASSERT_EQ(run_shell("bash -c " + shell_quote(substituted)), 0) << args[1];
    EXPECT_EQ(read_file(dir.file("opened")), plain) << args[1];
    write_file(dir.file("opened"), "");
    ASSERT_EQ(run_shell(identity + " | age -d -i - -o " + dir.file("opened") + " " + sealed), 0);
    EXPECT_EQ(read_file(dir.file("opened")), plain) << args[1];
  }
}

// Each refusal comes before a secret is read (the PIN and key files do not
// exist, and would fail otherwise) and leaves standard output empty.
TEST(AgeOutput, RefusalsComeFirstAndPrintNothing) {
  TempDir dir;
  write_file(dir.file("star"), "*\n");
  const std::string missing = dir.file("missing");
  const std::string encrypt =
      " cannot go with -encrypt (-e) or -decrypt (-d): age encrypts to the recipient and "
      "decrypts with the identity.";
  const std::string survey = " needs one key: it cannot go with a survey (-pin * or -mode *).";
  const std::string short_key =
      " needs a key of 128 bits or more: a 96-bit key is too short to stand for an identity.";
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"-pin-file", missing, image("a.ppm"), "-e", "-age-identity"}, "-age-identity" + encrypt},
      {{"-age-recipient", "-key-file", missing, "-d", "-ff", "-t", "x", "-u", "y"},
       "-age-recipient" + encrypt},
      {{"-pin-file", missing, "-mode", "*", image("a.ppm"), "-age-identity"},
       "-age-identity" + survey},
      {{"-pin", "*", image("a.ppm"), "-age-recipient"}, "-age-recipient" + survey},
      {{"-pin-file", dir.file("star"), image("a.ppm"), "-age-identity"}, "-age-identity" + survey},
      {{"-pin-file", missing, image("a.ppm"), "-s", "h", "-age-identity"},
       "-age-identity prints its lines alone on standard output: it cannot go with -stdout (-s)."},
      {{"-aes", "96", "-pin-file", missing, image("a.ppm"), "-age-recipient"},
       "-age-recipient" + short_key},
      {{"-aes", "96", "-key-file", missing, "-aes", "256", "-age-identity"},
       "-age-identity" + short_key},
      // Not a refusal of the command line: a key shorter than -aes says.
      {{"-aes", "128", "-k", kKey128, "-aes", "256", "-age-identity"},
       "Selected key lies outside the key pool: give -aes before -mode and -key."},
      {{"-k", testing::kKey, "-age-identity", "-age-recipient"},
       "-age-identity and -age-recipient cannot go together: the identity's first line holds "
       "the recipient."},
  };
  for (const auto& [args, message] : cases) {
    const auto r = run_tessaret(args);
    testing::expect_failure(r, message, message);
    EXPECT_EQ(r.out, "") << message;
  }
}

TEST(AgeOutput, HelpAndCompletionNameTheOptions) {
  const auto help = run_tessaret({"--help"});
  for (const std::string shown :
       {"-age-identity", "-age-recipient", "Encrypt for a photograph without it",
        "age -d -i <(tessaret", "-work 1 or more and a long PIN"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  TempDir dir;
  const std::string completion = std::string(TESSARET_FIXTURES) + "/../../completions/tessaret";
  const std::string script = "source " + shell_quote(completion) +
                             "; COMP_WORDS=(tessaret -age); COMP_CWORD=1; _tessaret; "
                             "echo \"${COMPREPLY[*]}\"";
  ASSERT_EQ(run_shell("bash -c " + shell_quote(script) + " > " + dir.file("out")), 0);
  EXPECT_EQ(read_file(dir.file("out")),
            "-age-identity -age-recipient -age-plugin -age-to -age-keys\n");
}

}  // namespace
}  // namespace jorv
