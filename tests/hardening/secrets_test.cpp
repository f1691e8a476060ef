// SPDX-License-Identifier: Apache-2.0
// The PIN, the session key and a key given with -key never reach standard
// error or standard output in the clear: not in the harvest report, and not
// in error messages that echo a mistyped command-line word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace jorv {
namespace {

using testing::run_tessaret;
using testing::TempDir;

const std::string kPin = "27182818";
const std::string kSessionKey = "5eed5eed";
const std::string kKey = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";

// Fails the test if `text` holds any of the secrets of this file.
void expect_no_secret(const std::string& text, const std::string& what) {
  for (const std::string& secret : {kPin, kPin.substr(2), kSessionKey, kKey, kKey.substr(0, 16)}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << what << " shows " << secret;
  }
}

class Secrets : public ::testing::Test {
 protected:
  Secrets() {
    std::string rgb;
    for (int i = 0; i < 64 * 64 * 3; ++i) rgb.push_back(static_cast<char>(i * 131 + i / 7));
    testing::write_ppm(image, 64, 64, rgb);
  }
  TempDir dir;
  std::string image = dir.file("photo.ppm");
};

TEST_F(Secrets, HarvestReportMasksPinAndSessionKey) {
  const auto r = run_tessaret({"-p", kPin, "-y", kSessionKey, "-o", "1", image});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("PIN*=******** => *,*,*,*,*,*\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SKey=********\n"), std::string::npos) << r.err;
  expect_no_secret(r.err, "the report");
  expect_no_secret(r.out, "the key");
}

// Secrets typed in the wrong place: without their option, glued to it, or as
// the value of another option. Each message still names the faulty word.
TEST_F(Secrets, MistypedWordsAreMaskedInMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{kPin, image, "-o", "1"}, "Exception: File not found: ********"},
      {{"-p" + kPin, image, "-o"}, "Exception: Bad switch: -p********"},
      {{"-pin" + kPin, image, "-o"}, "Exception: Bad switch: -p**********"},
      {{"-" + kPin, image, "-o"}, "Exception: Bad switch: -********"},
      {{"-p", kPin, image, kSessionKey}, "Exception: File not found: ********"},
      {{"-p", kPin, image, "-y" + kSessionKey}, "Exception: Bad switch: -y********"},
      {{"-e", kKey, "-ff"}, "Exception: File not found: " + std::string(64, '*')},
      {{"-e", "-k" + kKey, "-ff"}, "Exception: Bad switch: -k" + std::string(64, '*')},
      {{"-p", "123456", image, "-m", kPin},
       "Hint: the modes are lowxor (the default) and pixelxor, whose keys are uniform, and "
       "lowmerge, "
       "product, colorcode and simplepix, whose keys are biased; -mode '*' surveys all six.\n"
       "Exception: Unknown mode ********"},
      {{"-a", "128", "-k", kKey, "-e"},
       "Exception: Bad switch: -k (-key) takes 32 hexadecimal digits for a 128-bit key (-aes "
       "before it sets another size); the key given is not 32 hexadecimal digits: it has 64 "
       "characters"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaret(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    expect_no_secret(r.err, c.err);
  }
  // Words that cannot be secrets are still shown as typed.
  const std::string missing = dir.file("missing.jpg");
  EXPECT_EQ(run_tessaret({"-p", kPin, missing}).err,
            "Exception: File not found: " + missing + "\n");
  EXPECT_EQ(run_tessaret({"-p", kPin, "-mdoe", "simplepix"}).err, "Exception: Bad switch: -mdoe\n");
}

}  // namespace
}  // namespace jorv
