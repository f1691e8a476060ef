// SPDX-License-Identifier: Apache-2.0
// Which command-line words error messages show, and which they mask.
#include "app/shown_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jorv {
namespace {

struct Case {
  std::string word;
  std::string shown;
};

TEST(ShownWords, PathsShowFileNamesAndMaskTheRest) {
  const std::vector<Case> cases = {
      {"holiday.JPG", "holiday.JPG"},
      {"scan.jpeg", "scan.jpeg"},
      {"a.b.Png", "a.b.Png"},
      {".ppm", ".ppm"},
      {"photos/IMG_0042", "photos/IMG_0042"},
      {"12345678", "********"},                      // a PIN typed without -p
      {"0x1f2e3d", "********"},                      // a session key without -y
      {std::string(64, 'a'), std::string(64, '*')},  // a key without -k
      {"image.jpg.bak", "*************"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_path_word(c.word), c.shown) << c.word;
}

TEST(ShownWords, SwitchesShowOptionLikeWordsAndMaskSecrets) {
  const std::vector<Case> cases = {
      {"-Q", "-Q"},
      {"-", "-"},
      {"--", "--"},
      {"--pin", "--pin"},
      {"-Pin", "-Pin"},
      {"-mdoe", "-mdoe"},
      {"-p12345678", "-p********"},  // PIN glued to its option
      {"-pin12345678", "-p**********"},
      {"-pabcdefgh", "-p********"},
      {"-kdeadbeef", "-k********"},
      {"-y1f2e", "-y****"},
      {"-12345678", "-********"},  // a PIN that starts with a dash
      {"--pin=123456", "--p*********"},
      {"-02", "-02"},
      {"-io_config", "-io_config"},  // a typo is shown as typed
      {"-x=01:END", "-x=01:END"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_switch_word(c.word), c.shown) << c.word;
}

TEST(ShownWords, NamesShowAllButWhatMayBeASecret) {
  const std::vector<Case> cases = {
      {"LowXor", "LowXor"},     {"", ""},
      {"12345678", "********"}, {"lowxor2", "lowxor2"},
      {"pixel2", "pixel2"},     {"Low-Xor", "Low-Xor"},
      {"0x1f2e3d", "********"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_name_word(c.word), c.shown) << c.word;
}

}  // namespace
}  // namespace jorv
