// SPDX-License-Identifier: Apache-2.0
// age files through the whole program: the published C2SP vectors (binary
// ones from a file, armored ones as text on standard input), into a pipe, a
// redirected standard output and a named file; the age options and their
// refusals; and Debian's age 1.1.1 and typage (npm age-encryption, run by
// node) reading what the program writes and the other way round.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "crypt/age_identity.h"
#include "support/age_vectors.h"
#include "support/crypt_memory.h"
#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;
using testing::AgeVector;
using testing::read_file;
using testing::run_shell;
using testing::shell_quote;
using testing::TempDir;
using testing::tessaret_command;
using testing::write_file;

// An age identity file for a fixed secret, and its recipient.
struct IdentityFile {
  std::string identity, recipient;
};

IdentityFile fixed_identity(uint8_t fill) {
  std::array<uint8_t, kAgeSecretBytes> secret{};
  secret.fill(fill);
  const AgeIdentity age = age_identity_of_secret(secret);
  return {std::string(age.identity.data(), age.identity.size()), age.recipient};
}

// The part of the hint that says which kind of fault a failure was. Input
// that does not start as an age file (an empty file, an armor begin line
// misspelt or after other text) is refused as no age file at all.
const std::multimap<std::string, std::string> kHints = {
    {"no match", "opens only with an identity it was encrypted to"},
    {"HMAC failure", "the header's MAC does not match"},
    {"header failure", "the age header (the lines before the payload)"},
    {"header failure", "the input is shorter than any container"},
    {"armor failure", "armored age text is the lines between"},
    {"armor failure", "age files start with the line age-encryption.org/v1"},
    {"payload failure", "cut short or damaged after its header"},
};

bool hint_fits(const std::string& expect, const std::string& err) {
  for (auto [at, end] = kHints.equal_range(expect); at != end; ++at) {
    if (err.find(at->second) != std::string::npos) return true;
  }
  return false;
}

// A run of the program with standard input from `in` (or nothing), its
// standard output into a pipe read by cat: the exit status, what went
// through the pipe, and standard error.
testing::ProcessResult through_pipe(const TempDir& dir, const std::vector<std::string>& args,
                                    const std::string& in) {
  const std::string status = dir.file("status"), out = dir.file("out"), err = dir.file("err");
  run_shell("{ " + tessaret_command(args) + " < " + shell_quote(in) + " 2> " + shell_quote(err) +
            "; echo $? > " + shell_quote(status) + "; } | cat > " + shell_quote(out));
  return {std::stoi(read_file(status)), read_file(out), read_file(err)};
}

// Checks one vector through the program into all three targets; returns
// whether it passed.
bool vector_passes(const AgeVector& v) {
  TempDir dir;
  const std::string ids = dir.file("ids.txt"), file = dir.file("vector.age");
  std::string id_text = "# the vector's identities\n";
  for (const std::string& id : v.x25519_identities()) id_text += id + "\n";
  // A vector that lists none is decided before an identity is needed.
  if (v.x25519_identities().empty()) id_text += fixed_identity(9).identity + "\n";
  write_file(ids, id_text);
  write_file(file, v.file);
  const bool armored = v.one("armored") == "yes";
  // Armored text comes on standard input, as the text form; binary from -t.
  std::vector<std::string> args = {"-d", "-age-keys", ids};
  if (!armored) args.insert(args.end(), {"-t", file});
  const std::string in = armored ? file : "/dev/null";

  const std::string expect = v.one("expect");
  const bool success = expect == "success";
  const auto pipe = through_pipe(
      dir,
      [&] {
        auto a = args;
        a.insert(a.end(), {"-u", "-"});
        return a;
      }(),
      in);
  auto redirected_args = args;
  redirected_args.insert(redirected_args.end(), {"-u", "-"});
  const auto redirected = testing::run_tessaret(redirected_args, armored ? v.file : "");
  auto named_args = args;
  named_args.insert(named_args.end(), {"-u", dir.file("plain")});
  const auto named = testing::run_tessaret(named_args, armored ? v.file : "");

  const int status = success ? 0 : 1;
  const std::string payload = v.one("payload");
  const std::string nothing = testing::sha256_hex("");
  // A pipe gets what verified: all of it, or the prefix before a payload
  // fault. A file, named or reached through -u -, gets all of it or nothing.
  const bool released = success || expect == "payload failure";
  const std::string plain = fs::exists(dir.file("plain")) ? read_file(dir.file("plain")) : "";
  const std::vector<std::pair<bool, std::string>> checks = {
      {pipe.status == status, "status into a pipe"},
      {redirected.status == status, "status into a redirected file"},
      {named.status == status, "status into a named file"},
      {testing::sha256_hex(pipe.out) == (released ? payload : nothing), "what the pipe got"},
      {testing::sha256_hex(redirected.out) == (success ? payload : nothing),
       "what the redirected file holds"},
      {fs::exists(dir.file("plain")) == success, "whether the named file exists"},
      {!success || testing::sha256_hex(plain) == payload, "what the named file holds"},
      {success || hint_fits(expect, pipe.err), "the hint"},
  };
  bool ok = true;
  for (const auto& [fine, what] : checks) {
    if (!fine) ADD_FAILURE() << v.name << " (" << expect << "): " << what << "\n" << pipe.err;
    ok = ok && fine;
  }
  return ok;
}

TEST(AgeRun, EveryX25519VectorThroughTheProgram) {
  const std::vector<AgeVector> vectors = testing::load_age_vectors();
  ASSERT_EQ(vectors.size(), 143u) << "the age test vectors are missing: run bash scripts/setup.sh";
  std::map<std::string, int> skipped;
  int run = 0, passed = 0;
  for (const AgeVector& v : vectors) {
    const std::string reason = v.skipped_for();
    if (!reason.empty()) {
      ++skipped[reason];
      continue;
    }
    ++run;
    passed += vector_passes(v) ? 1 : 0;
  }
  std::cout << "age test vectors through the program: " << run << " run, " << passed << " passed, "
            << skipped["passphrase"] + skipped["post-quantum"] << " skipped ("
            << skipped["passphrase"] << " need a passphrase, " << skipped["post-quantum"]
            << " a post-quantum identity)\n";
  EXPECT_EQ(passed, run);
}

// A plaintext whose every 64 KiB differs, so that misplaced chunks show.
std::string plaintext(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 2654435761u >> 13);
  return text;
}

// Keys and files shared by the tests below: the -key K, whose identity is
// the program's own, and two identity files of other holders.
class AgeRunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto own = testing::run_tessaret({"-key", testing::kKey, "-age-identity"});
    ASSERT_EQ(own.status, 0) << own.err;
    write_file(path("own.txt"), own.out);
    own_recipient = own.out.substr(own.out.find("age1"), 62);
    for (const uint8_t fill : {1, 2}) {
      const IdentityFile id = fixed_identity(fill);
      write_file(path("key" + std::to_string(fill) + ".txt"), id.identity + "\n");
      recipients.push_back(id.recipient);
    }
    write_file(path("in"), plaintext(200000));
  }

  std::string path(const std::string& name) const { return dir.file(name); }
  std::string q(const std::string& name) const { return shell_quote(path(name)); }

  TempDir dir;
  std::string own_recipient;
  std::vector<std::string> recipients;  // of key1.txt and key2.txt
};

TEST_F(AgeRunFiles, RecipientsAndIdentitiesInOrder) {
  // To the selected key and key1.txt's holder; key2.txt's cannot open it.
  const auto sealed =
      testing::run_tessaret({"-key", testing::kKey, "-c", "age", "-age-to", recipients[0], "-e",
                             "-t", path("in"), "-u", path("file.age")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(read_file(path("file.age")).starts_with("age-encryption.org/v1\n"));

  const auto by_key = testing::run_tessaret(
      {"-key", testing::kKey, "-d", "-t", path("file.age"), "-u", path("out1")});
  ASSERT_EQ(by_key.status, 0) << by_key.err;
  EXPECT_EQ(read_file(path("out1")), read_file(path("in")));
  EXPECT_NE(by_key.err.find("Container cipher=age (X25519)\n"), std::string::npos) << by_key.err;

  // No image and no key: the identity file alone, and nothing is derived.
  const auto by_file =
      testing::run_tessaret({"-d", "-age-keys", path("key2.txt"), "-age-keys", path("key1.txt"),
                             "-t", path("file.age"), "-u", path("out2")});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  EXPECT_EQ(read_file(path("out2")), read_file(path("in")));
  EXPECT_EQ(by_file.err.find("Selected key"), std::string::npos) << by_file.err;

  // Every identity tried is named, in order, with the hint.
  const std::string other(64, 'e');
  const auto none = testing::run_tessaret({"-key", other, "-d", "-age-keys", path("key2.txt"), "-t",
                                           path("file.age"), "-u", path("out3")});
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(fs::exists(path("out3")));
  const std::string line = testing::exception_line(none.err);
  EXPECT_TRUE(line.starts_with("Exception: No identity matched")) << line;
  const size_t own = line.find("the identity of -key (age1");
  const size_t file = line.find(path("key2.txt") + " (" + recipients[1] + ")");
  EXPECT_NE(own, std::string::npos) << line;
  EXPECT_NE(file, std::string::npos) << line;
  EXPECT_LT(own, file);
  EXPECT_NE(none.err.find("Hint: the file opens only with an identity it was encrypted to"),
            std::string::npos);
}

TEST_F(AgeRunFiles, RecipientsAloneWriteArmorOnStandardOutput) {
  // A backup server holds only recipients: no image, no key, nothing derived.
  const auto sealed = testing::run_tessaret(
      {"-c", "age", "-e", "-age-to", recipients[0], "-age-to", recipients[1], "-t", path("in")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(sealed.out.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
  EXPECT_TRUE(sealed.out.ends_with("-----END AGE ENCRYPTED FILE-----\n"));
  for (const char* key : {"key1.txt", "key2.txt"}) {
    const auto opened =
        testing::run_tessaret({"-d", "-age-keys", path(key), "-u", "-"}, sealed.out);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, read_file(path("in")));
  }
}

TEST_F(AgeRunFiles, RefusalsBeforeAnythingIsRead) {
  const auto sealed = testing::run_tessaret(
      {"-c", "age", "-e", "-age-to", recipients[0], "-t", path("in"), "-u", path("file.age")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const auto parts = testing::run_tessaret(
      {"-key", testing::kKey, "-e", "-t", path("in"), "-u", path("parts.enc")});
  ASSERT_EQ(parts.status, 0) << parts.err;
  const std::string missing = path("missing");
  struct Case {
    std::vector<std::string> args;
    std::string exception;
  };
  const std::vector<Case> cases = {
      {{"-c", "age", "-e", "-age-to", "age1qqqq", "-t", missing, "-u", path("x")},
       "Exception: \"age1qqqq\" is not an age X25519 recipient: "},
      {{"-key", testing::kKey, "-e", "-age-to", recipients[0], "-t", missing, "-u", path("x")},
       "Exception: -age-to adds a recipient to an age file: give it with -encrypt (-e) and "
       "-crypto age."},
      {{"-key", testing::kKey, "-e", "-age-keys", path("key1.txt"), "-t", missing, "-u", path("x")},
       "Exception: -age-keys gives identities that open age files: give it with -decrypt (-d)."},
      {{"-d", "-age-keys", path("in"), "-t", missing, "-u", path("x")},
       "Exception: The age identity in " + path("in") + " (line 1) is not an X25519 identity: "},
      {{"-d", "-age-keys", path("key1.txt"), "-c", "x", "-t", path("file.age"), "-u", path("x")},
       "Exception: -crypto x does not fit an age file"},
      {{"-key", testing::kKey, "-d", "-c", "age", "-t", path("parts.enc"), "-u", path("x")},
       "Exception: The input is not an age file: -crypto age decrypts age files only."},
      {{"-d", "-age-keys", path("key1.txt"), "-t", path("parts.enc"), "-u", path("x")},
       "Exception: The input is not an age file: with -age-keys and neither an image nor -key, "
       "only age files open."},
  };
  for (const Case& c : cases) {
    const auto r = testing::run_tessaret(c.args);
    EXPECT_EQ(r.status, 1) << c.exception;
    EXPECT_TRUE(testing::exception_line(r.err).starts_with(c.exception)) << r.err;
    EXPECT_FALSE(fs::exists(path("x")));
  }
}

TEST_F(AgeRunFiles, ACutFileLeavesARedirectedFileAsItWas) {
  const auto sealed = testing::run_tessaret(
      {"-c", "age", "-e", "-age-to", recipients[0], "-t", path("in"), "-u", path("file.age")});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const std::string file = read_file(path("file.age"));
  write_file(path("cut.age"), file.substr(0, file.size() - 100));
  const std::string open =
      tessaret_command({"-d", "-age-keys", path("key1.txt"), "-t", path("cut.age"), "-u"});
  // Appended (>>), or written through /dev/stdout: what was there stays.
  for (const std::string& target : {std::string("- >> "), std::string("/dev/stdout >> ")}) {
    write_file(path("log"), "kept\n");
    EXPECT_EQ(run_shell(open + " " + target + q("log") + " 2>/dev/null"), 1) << target;
    EXPECT_EQ(read_file(path("log")), "kept\n") << target;
  }
  // Through a pipe: the chunks before the cut, each verified.
  EXPECT_EQ(run_shell(open + " - 2>/dev/null | cat > " + q("prefix")), 0);
  const std::string prefix = read_file(path("prefix"));
  EXPECT_EQ(prefix.size(), 3 * size_t{65536});
  EXPECT_EQ(prefix, read_file(path("in")).substr(0, prefix.size()));
}

// Debian's age 1.1.1 and typage (run by node) against the program, both
// ways, binary and armored, one recipient and several.
class AgeRunInterop : public AgeRunFiles {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_shell("command -v age >/dev/null && command -v node >/dev/null"), 0)
        << "age or node is missing: run bash scripts/setup.sh";
    AgeRunFiles::SetUp();
  }

  std::string typage(const std::string& words) const {
    return "node " + shell_quote(TESSARET_NPM "/typage.mjs") + " " + words;
  }
  std::string tessaret(const std::vector<std::string>& args) const {
    return tessaret_command(args) + " 2>/dev/null";
  }
};

TEST_F(AgeRunInterop, AgeAndTypageBothWays) {
  const size_t mib = size_t{1} << 20;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                            size_t{131072}, 3 * mib + 5}) {
    write_file(path("plain"), plaintext(size));
    for (const bool armor : {false, true}) {
      const std::string what = std::to_string(size) + (armor ? " armored" : " binary");
      const std::string a = armor ? "-a " : "";
      // The program to its own key and key1's holder: age opens it with the
      // program's identity, typage with key1's.
      std::vector<std::string> seal = {"-key",    testing::kKey, "-c", "age",        "-e",
                                       "-age-to", recipients[0], "-t", path("plain")};
      if (!armor) seal.insert(seal.end(), {"-u", "-"});
      ASSERT_EQ(run_shell(tessaret(seal) + " > " + q("ours.age")), 0) << what;
      EXPECT_EQ(run_shell("age -d -i " + q("own.txt") + " " + q("ours.age") + " > " + q("o1")), 0)
          << what;
      EXPECT_EQ(read_file(path("o1")), read_file(path("plain"))) << what;
      EXPECT_EQ(
          run_shell(typage("decrypt " + q("key1.txt")) + " < " + q("ours.age") + " > " + q("o2")),
          0)
          << what;
      EXPECT_EQ(read_file(path("o2")), read_file(path("plain"))) << what;

      // age to the program's key alone; typage to key1's and key2's holders.
      ASSERT_EQ(
          run_shell("age " + a + "-r " + own_recipient + " < " + q("plain") + " > " + q("age.age")),
          0);
      ASSERT_EQ(run_shell(typage("encrypt " + a + recipients[0] + " " + recipients[1]) + " < " +
                          q("plain") + " > " + q("typage.age")),
                0);
      // Armored files come as text on standard input, binary ones from -t.
      const auto open = [&](const std::vector<std::string>& who, const std::string& file) {
        std::vector<std::string> args = who;
        args.insert(args.end(), {"-d", "-u", "-"});
        if (!armor) args.insert(args.end(), {"-t", path(file)});
        return run_shell(tessaret(args) + (armor ? " < " + q(file) : "") + " > " + q("o3")) == 0 &&
               read_file(path("o3")) == read_file(path("plain"));
      };
      EXPECT_TRUE(open({"-key", testing::kKey}, "age.age")) << what;
      EXPECT_TRUE(open({"-age-keys", path("key2.txt")}, "typage.age")) << what;
    }
  }
}

TEST_F(AgeRunInterop, ThePhotographsIdentityOpensWithAge) {
  ASSERT_TRUE(testing::make_sample_image(path("photo.jpg"), 320, 240));
  const std::vector<std::string> photo = {
      path("photo.jpg"), "-pin", "246810", "-pool", "16", "-n", "3"};
  auto seal = photo;
  seal.insert(seal.end(), {"-c", "age", "-e", "-t", path("in"), "-u", path("p.age")});
  const auto sealed = testing::run_tessaret(seal);
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  auto identity = photo;
  identity.push_back("-age-identity");
  const std::string command =
      "age -d -i <(" + tessaret(identity) + ") " + q("p.age") + " > " + q("o");
  EXPECT_EQ(run_shell("bash -c " + shell_quote(command)), 0);
  EXPECT_EQ(read_file(path("o")), read_file(path("in")));
}

}  // namespace
}  // namespace jorv
