// SPDX-License-Identifier: Apache-2.0
// Base64 text: RFC 4648 on writing, a lenient reader.
#include "crypt/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypt/secure.h"

namespace base64 {
namespace {

// RFC 4648, section 10.
const std::vector<std::pair<std::string, std::string>> kRfcVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, MeetsRfc4648Vectors) {
  for (const auto& [bytes, text] : kRfcVectors) {
    EXPECT_EQ(Encode(bytes), text) << bytes;
    EXPECT_EQ(Decode(text), bytes) << text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t length : {254u, 255u, 256u}) {
    const std::string part = bytes.substr(0, length);
    const std::string text = Encode(part);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(Decode(text), part);
  }
  EXPECT_EQ(Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, WipingResultTypesGiveTheSameText) {
  EXPECT_EQ(Encode<jorv::SecureString>("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Decode<jorv::SecureString>("Zm9vYmE="), "fooba");
}

TEST(Base64, ReaderIsLenient) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // 64 for a character outside the alphabet carries into the one before it.
      {"Zm9!", "\x66\x6f\x80"},
      // '=' inside the text reads as 0 and does not shorten the output.
      {"Zg==Zg==", std::string("\x66\x00\x00\x66", 4)},
      {"====", std::string(1, '\0')},
      // Each of the last two characters shortens the output on its own.
      {"Zm=v", "\x66\x60"},
      {"Zm9v\r\n\r\n", std::string("\x66\x6f\x6f\x04\x10\x40", 6)},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Decode(text), bytes) << text;
}

TEST(Base64, RefusesLengthsThatAreNotMultiplesOfFour) {
  for (const std::string text : {"Zm9", "Zm9v\n", "Z", "Zm9vY"}) {
    try {
      Decode(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Input data size is not a multiple of 4");
    }
  }
}

TEST(Base64, DecodesInPlace) {
  std::string buffer = "Zm9vYmFyZg==";
  const size_t size = DecodedSize(buffer);
  DecodeInto(buffer, buffer.data());
  buffer.resize(size);
  EXPECT_EQ(buffer, "foobarf");
}

}  // namespace
}  // namespace base64
