// SPDX-License-Identifier: Apache-2.0
// Hexadecimal and binary-digit text.
#include "crypt/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jorv {
namespace {

// Checks bytes turned into hexadecimal and binary digits, and hexadecimal read back into bytes.
// The two helpers let a test pass a braced list of bytes.
std::string hex(const std::vector<uint8_t>& bytes) { return to_hex_string(bytes); }

std::string bin(const std::vector<uint8_t>& bytes) {
  return to_bin_string(bytes.data(), bytes.data() + bytes.size());
}

TEST(HexText, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex({}), "");
  EXPECT_EQ(hex({0x00, 0x0f, 0xf0}), "000ff0");
  EXPECT_EQ(hex({0x00, 0xff, 0x0a}), "00ff0a");
  const std::vector<uint8_t> bytes = {0xde, 0xad};
  EXPECT_EQ(to_hex_string(bytes.data(), bytes.data() + 2), "dead");
}

TEST(BinaryText, MostSignificantBitFirst) {
  EXPECT_EQ(bin({}), "");
  EXPECT_EQ(bin({0x01}), "00000001");
  EXPECT_EQ(bin({0xa5}), "10100101");
  EXPECT_EQ(bin({0x01, 0x80}), "0000000110000000");
}

TEST(HexReading, LenientPairs) {
  // Text is taken two characters at a time, and a pair that does not start as a number adds no
  // byte: "zz0a1" splits into "zz", "0a" and a lone "1", which leaves 0x0a. A minus negates the
  // digit after it, so "-f" is -15, stored as 0xf1.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"", {}},
      {"0a1", {0x0a}},
      {"0A0a", {0x0a, 0x0a}},
      {"0x", {0x00}},
      {"-1", {0xff}},
      {"-f", {0xf1}},
      {"A0", {0xa0}},
      {"5z", {0x05}},
      {"g1", {}},
      {"zz0a1", {0x0a}},
      {" 1", {}},
      {"--", {}},
      {"x0ff", {0xff}},
      {"00ff0a", {0x00, 0xff, 0x0a}},
  };
  for (const auto& [text, bytes] : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(from_hex_string(text, out), bytes.size()) << text;
    EXPECT_EQ(out, bytes) << text;
  }
}

TEST(HexReading, AppendsAndReturnsTotalSize) {
  std::vector<uint8_t> out = {1, 2, 3};
  // The result counts what was there before the call: 3 old bytes and 1 new one give 4.
  EXPECT_EQ(from_hex_string("ff", out), 4u);
  EXPECT_EQ(out.back(), 0xff);
  // The same reading also fills a SecureBytes, again behind its existing content.
  SecureBytes secret = {9};
  EXPECT_EQ(from_hex_string("0102", secret), 3u);
}

TEST(HexReading, RoundTripsEveryByte) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> back;
  from_hex_string(hex(all), back);
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace jorv
