// SPDX-License-Identifier: Apache-2.0
// What the first bytes of an input say about the container it holds.
#include "crypt/container_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jorv {
namespace {

std::string readings_text(const std::string& start, const char* given = nullptr,
                          bool one_key = false) {
  const CipherChoice* choice = given ? find_cipher_choice(given) : nullptr;
  std::string text;
  for (const auto& r : container_readings(inspect_container_start(start), choice, one_key)) {
    text += std::string(text.empty() ? "" : " ") + (r.text ? "text-" : "raw-") +
            std::string(r.choice->word);
  }
  return text;
}

TEST(ContainerReading, StartTellsFormAndChoice) {
  const std::string iv32(32, 'a'), iv48(48, 'B'), binary = "\x01\xff\x80 payload";
  const std::string base64_lines = "QUJD\n*** JoRV-EOD ***\n";
  const std::string long_text(300, 'Q');
  struct Case {
    std::string start;
    const char* given;
    bool one_key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {iv32 + binary, nullptr, false, "raw-a"},
      {iv48 + binary, nullptr, false, "raw-x raw-ax"},
      {iv48 + binary, nullptr, true, "raw-ax raw-x"},
      // A short text form could be a raw container whose payload is text too.
      {iv32 + "\n" + base64_lines, nullptr, false, "text-a raw-a"},
      {iv48 + "\n" + base64_lines, nullptr, false, "text-x text-ax raw-x raw-ax"},
      // 256 bytes of text after the IV line: no binary payload looks like that.
      {iv32 + "\n" + long_text, nullptr, false, "text-a"},
      // Blanks and a carriage return before the line feed end the IV line.
      {iv32 + "\r\n" + long_text, nullptr, false, "text-a"},
      {iv48 + " \t\r\n" + base64_lines, nullptr, false, "text-x text-ax raw-x raw-ax"},
      {iv32 + " 0\n" + long_text, nullptr, false, "raw-a"},
      // A raw payload that starts with a line feed, then binary bytes.
      {iv32 + "\n" + binary, nullptr, false, "raw-a"},
      {iv48 + "\n\x7f" + long_text, nullptr, false, "raw-x raw-ax"},
      // -crypto keeps its own choice alone.
      {iv48 + binary, "ax", false, "raw-ax"},
      {iv48 + binary, "a", false, ""},
      {iv32 + binary, "x", false, ""},
      // No IV text: nothing fits.
      {"zz" + iv48, nullptr, false, ""},
      {std::string(31, 'a') + "\n" + base64_lines, nullptr, false, ""},
      {"", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readings_text(c.start, c.given, c.one_key), c.expected) << c.start;
  }
}

// An input that ends within 48 hexadecimal characters may be a longer IV
// text cut short, so a -crypto that wants 48 is not ruled out by it.
TEST(ContainerReading, HeadCutShortIsNotComplete) {
  EXPECT_FALSE(inspect_container_start(std::string(40, 'a')).head_complete);
  EXPECT_TRUE(inspect_container_start(std::string(40, 'a') + "z").head_complete);
  EXPECT_TRUE(inspect_container_start(std::string(48, 'a')).head_complete);
}

}  // namespace
}  // namespace jorv
