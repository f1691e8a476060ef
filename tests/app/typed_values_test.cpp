// SPDX-License-Identifier: Apache-2.0
// Nothing typed is taken for something else: a value an option cannot read,
// or a combination that cannot do what was asked, ends the run with status 1
// and a message that says what the option takes, before any file is read or
// written; every form the options have always read keeps its meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "support/helpers.h"
#include "support/process.h"

namespace jorv {
namespace {

namespace fs = std::filesystem;

// Every file of `folder` and its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  // A sorted map by file name, so the listing order has no effect when two results are compared.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Entries are read without a check for their kind, so the folder under test should hold plain
    // files only.
    files[entry.path().filename().string()] = testing::read_file(entry.path());
  }
  return files;
}

TEST(TypedValues, RefusedBeforeAnyFileIsTouched) {
  testing::TempDir dir;
  const std::string image = dir.file("photo.ppm"), pin = dir.file("pin"), key = dir.file("key"),
                    notes = dir.file("notes.txt");
  // A copy of a real image, so a refusal cannot be blamed on an unreadable one, and a run that did
  // write over it would leave the fixture alone.
  testing::write_file(image, testing::read_file(std::string(TESSARET_FIXTURES) + "/harvest/a.ppm"));
  // The same PIN that each run also gets through -p.
  testing::write_file(pin, "314150\n");
  testing::write_file(key, std::string(64, 'a') + "\n");
  testing::write_file(notes, "notes");
  // The expected messages are put together from these parts. A short option is named with its long
  // form, "-o (-pool)", while a long one stands alone, which is why the "-pool" row below spells
  // out its own text.
  const std::string pool =
      "Bad switch: -o (-pool) takes a number of keys (1024, 4k; 0 for as many as the images "
      "allow)";
  // Follows a value of -o that is not a number, as in "-o doc.enc", where a file name was given to
  // the pool option. The out-of-range messages go without it.
  const std::string output_note = " (the output file is -output, -u)";
  const std::string index =
      "Bad switch: -n (-key-index) takes a key index, a whole number such as 7 (-1 for the one the "
      "PIN selects)";
  // Starts without an option name because it serves both "-a (-aes)" and "-aes".
  const std::string key_size = "takes a key size in bits: 96, 128, 192 or 256";
  // Refusals of a session key never repeat the value; they say only that it does not start with a
  // number or is out of range.
  const std::string session =
      "Bad switch: -y (-session-key) takes a hexadecimal number of up to 16 digits (5eed, 0x5eed)";
  const std::string style =
      "Bad switch: -s (-stdout) takes a key style, [first][:[count]] then h, b or r";
  const std::string out_of_range = "; the value given is out of range";
  // Begins with a space, as it is joined straight to the option and its value.
  const std::string crypt_only =
      " is for encrypting or decrypting: give -e or -d with it (without them a run only shows the "
      "key).";
  // Expected whichever of the two options comes first; the rows below try both orders.
  const std::string both =
      "-encrypt (-e) and -decrypt (-d) cannot go together: a run encrypts or decrypts, not both.";
  struct Case {
    // At least one word is needed, since the loop reads args[0].
    std::vector<std::string> args;  // after the PIN and the image
    std::string message;
  };
  // The pool limit is that of a signed 64-bit number after multiplying: 9007199254740992k is 2^53
  // * 1024 = 2^63, one too many. The session key 1ffffffffffffffff has 17 digits and passes 64
  // bits. A wrong -aes value is quoted if it is like "100", but 27182818 could be a PIN and
  // appears as eight stars; a wrong -key is described by its length alone. The path with "/./"
  // names the PIN file in another spelling, and the message repeats it as typed.
  const std::vector<Case> cases = {
      {{"-o", "doc.enc"}, pool + ", not \"doc.enc\"" + output_note},
      {{"-o", "abc"}, pool + ", not \"abc\"" + output_note},
      {{"-o", "x"}, pool + ", not \"x\"" + output_note},
      {{"-o", " 12"}, pool + ", not \" 12\"" + output_note},
      {{"-o", "-"}, pool + ", not \"-\"" + output_note},
      {{"-o", "+k"}, pool + ", not \"+k\"" + output_note},
      {{"-o", "9007199254740992k"}, pool + out_of_range},
      {{"-o", "99999999999999999999"}, pool + out_of_range},
      {{"-pool", "keys"},
       "Bad switch: -pool takes a number of keys (1024, 4k; 0 for as many as the images allow), "
       "not \"keys\"" +
           output_note},
      {{"-n", "abc"}, index + ", not \"abc\""},
      {{"-n", ""}, index + ", not \"\""},
      {{"-n", "-"}, index + ", not \"-\""},
      {{"-n", "99999999999999999999"}, index + out_of_range},
      {{"-a", "100"}, "Bad switch: -a (-aes) " + key_size + ", not \"100\""},
      {{"-aes", "bits"}, "Bad switch: -aes " + key_size + ", not \"bits\""},
      {{"-a", "99999999999"}, "Bad switch: -a (-aes) " + key_size + out_of_range},
      {{"-a", "27182818"}, "Bad switch: -a (-aes) " + key_size + ", not \"********\""},
      {{"-y", "zz"}, session + "; the value given does not start with one"},
      {{"-y", "1ffffffffffffffff"}, session + out_of_range},
      {{"-s", "zz"}, style + ", not \"zz\""},
      {{"-s", "0:1x"}, style + ", not \"0:1x\""},
      {{"-s", "1:2:3"}, style + ", not \"1:2:3\""},
      {{"-s", "H"}, style + ", not \"H\""},
      {{"-stdout", "99999999999999999999"},
       "Bad switch: -stdout takes a key style, [first][:[count]] then h, b or r; a number in the "
       "value given is out of range"},
      {{"-k", "00", "-e"},
       "Bad switch: -k (-key) takes 64 hexadecimal digits for a 256-bit key (-aes before it sets "
       "another size); the key given is not 64 hexadecimal digits: it has 2 characters"},
      {{"-e", "-d"}, both},
      {{"-decrypt", "-t", notes, "-encrypt"}, both},
      {{"-t", notes}, "-text " + notes + crypt_only},
      {{"-u", dir.file("out.enc")}, "-output " + dir.file("out.enc") + crypt_only},
      {{"-ff"}, "An io-config option (-x ff)" + crypt_only},
      {{"-x", "01:END"}, "An io-config option (-x 01)" + crypt_only},
      {{"-e", "-t", notes, "-u", image}, "Output file is one of the images: " + image},
      {{"-pin-file", pin, "-e", "-t", notes, "-u", pin}, "Output file is the PIN file: " + pin},
      {{"-pin-file", pin, "-d", "-t", notes, "-u", (dir.path() / "." / "pin").string()},
       "Output file is the PIN file: " + (dir.path() / "." / "pin").string()},
      {{"-key-file", key, "-e", "-t", notes, "-u", key}, "Output file is the key file: " + key},
  };
  // Taken once, before the first run: no case may change anything, so this one state holds for the
  // whole loop.
  const auto before = contents(dir.path());
  for (const auto& c : cases) {
    // The PIN and image come first and make a complete command, so what the run refuses is the
    // words the case adds.
    std::vector<std::string> args = {"-p", "314150", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = testing::run_tessaret(args);
    testing::expect_failure(r, c.message, c.args[0]);
    // A refused run must not have printed a key before it stopped.
    EXPECT_EQ(r.out, "") << c.message;
    // Compared after each run, not once at the end, so that a failure names the case that touched
    // a file.
    EXPECT_EQ(contents(dir.path()), before) << c.message;
  }
}

// Builds the program object in this process, so that the parsed fields can be read directly. The
// words start with the first option, with no program name before them.
std::unique_ptr<Tessaret> parse(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  // The pointers lead into `words`, which must stay alive and unchanged until the constructor
  // returns.
  for (const auto& w : words) argv.push_back(w.c_str());
  return std::make_unique<Tessaret>(static_cast<int>(argv.size()), argv.data());
}

// The value of `name` in `t`, as text.
std::string setting(const Tessaret& t, const std::string& name) {
  // Values are compared as text because the table mixes signed and unsigned 64-bit numbers:
  // 18446744073709551615 fits a session key but not a pool size. A name other than these four
  // gives the -stdout style.
  if (name == "bits") return std::to_string(t.key_bits);
  if (name == "pool") return std::to_string(t.pool_size);
  if (name == "index") return std::to_string(t.key_index);
  // An absent session key reads as "0", just like one typed as 0.
  if (name == "session") return std::to_string(t.session_key.value_or(0));
  return t.styles.stdout_style;
}

// Leading white space, a sign, text after the digits, "k" for 1024 and 0x
// are read as they always were, to the limits of each number.
TEST(TypedValues, EveryFormReadBeforeKeepsItsMeaning) {
  testing::TempDir dir;
  const std::string image = dir.file("a.ppm");
  // One byte that is no image is enough: these cases only parse the command line and never
  // harvest.
  testing::write_file(image, "x");
  struct Case {
    std::string option, value, name, expected;
  };
  // A "k" multiplies by 1024 once, however many follow: "2kk" is 2048, and "k" without digits
  // counts as 1k. 9007199254740991k is (2^53 - 1) * 1024 = 2^63 - 1024, the largest value with a
  // "k"; one more is refused in the test above. Reading stops at the first character that does not
  // fit, so "5eedz" is 0x5eed = 24301.
  const std::vector<Case> cases = {
      {"-aes", "128bits", "bits", "128"},
      {"-a", " +96", "bits", "96"},
      {"-a", "\t0192", "bits", "192"},
      {"-pool", "4k", "pool", "4096"},
      {"-o", "k", "pool", "1024"},
      {"-o", "0", "pool", "0"},
      {"-o", "+3", "pool", "3"},
      {"-o", "-5", "pool", "-5"},  // refused later, by the harvest, with the largest pool
      {"-o", "2kk", "pool", "2048"},
      {"-o", "12abc", "pool", "12"},
      {"-o", "12keys", "pool", "12288"},  // a "k" anywhere multiplies
      {"-o", "9007199254740991k", "pool", "9223372036854774784"},
      {"-o", "-9007199254740991k", "pool", "-9223372036854774784"},
      {"-o", "9223372036854775807", "pool", "9223372036854775807"},
      {"-key-index", "12abc", "index", "12"},
      {"-n", " -3", "index", "-3"},
      {"-n", "+7", "index", "7"},
      {"-n", "9223372036854775807", "index", "9223372036854775807"},
      {"-n", "-9223372036854775808", "index", "-9223372036854775808"},
      {"-session-key", "0x1F", "session", "31"},
      {"-y", "0X1f", "session", "31"},
      {"-y", " 1f", "session", "31"},
      {"-y", "5eedz", "session", "24301"},
      {"-y", "0xzz", "session", "0"},  // the 0 before the x
      {"-y", "ffffffffffffffff", "session", "18446744073709551615"},
      {"-y", "-1", "session", "18446744073709551615"},  // negated modulo 2^64
  };
  for (const auto& c : cases) {
    const auto t = parse({"-p", "123456", image, c.option, c.value});
    EXPECT_EQ(setting(*t, c.name), c.expected) << c.option << " '" << c.value << "'";
  }
  // Every key style of the grammar is kept as typed, read by the key report.
  for (const std::string style : {"0:1h", "417:1h", "h",     "b",        "r",
                                  "4b",   "2k",     "-1:1r", "10:",      "10:b",
                                  ":3",   "",       "k",     "+3",       "1k:2kr",
                                  "-2:",  "10:kh",  "0:-3h", "-2000:1h", "9100000000000000k"}) {
    // Only the text is kept, nothing is computed: 9100000000000000k passes although the product
    // would exceed a signed 64-bit number, because its digits alone fit. An empty style is
    // accepted too, unlike an empty key index.
    EXPECT_EQ(setting(*parse({"-p", "123456", image, "-s", style}), "style"), style);
  }
}

}  // namespace
}  // namespace jorv
