// SPDX-License-Identifier: Apache-2.0
// Bech32 text against BIP 173's published vectors: its valid checksums (data
// given as 5-bit characters) and its valid addresses (a witness version,
// then the program's bytes regrouped into 5-bit values).
#include "crypt/bech32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/helpers.h"

namespace jorv {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return text;
}

std::string text(const SecureString& s) { return std::string(s.begin(), s.end()); }

TEST(Bech32, MeetsBip173ValidChecksums) {
  const std::string charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  for (const std::string vector :
       {"A12UEL5L", "a12uel5l",
        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tg"
        "s",
        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "?1ezyfcl"}) {
    const std::string expected = lower(vector);
    const size_t separator = expected.rfind('1');
    std::vector<uint8_t> values;
    for (size_t i = separator + 1; i + 6 < expected.size(); ++i) {
      values.push_back(static_cast<uint8_t>(charset.find(expected[i])));
    }
    EXPECT_EQ(text(bech32_encode(expected.substr(0, separator), values)), expected) << vector;
  }
}

TEST(Bech32, MeetsBip173ValidAddresses) {
  struct Address {
    std::string text, script;  // the address, and the output script it stands for
  };
  const std::vector<Address> addresses = {
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4",
       "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
       "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7k7grplx",
       "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"BC1SW50QA3JX3S", "6002751e"},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy",
       "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
  };
  for (const Address& a : addresses) {
    // The script: the version (OP_0, or OP_1 to OP_16 as 0x51 to 0x60), the
    // program's length, the program.
    const std::vector<uint8_t> script = testing::unhex(a.script);
    const auto program = std::span(script).subspan(2);
    SecureBytes values = {static_cast<uint8_t>(script[0] == 0 ? 0 : script[0] - 0x50)};
    const SecureBytes regrouped = bech32_values(program);
    values.insert(values.end(), regrouped.begin(), regrouped.end());
    const std::string expected = lower(a.text);
    EXPECT_EQ(text(bech32_encode(expected.substr(0, 2), values)), expected) << a.text;
  }
}

// Bits run across the bytes most significant first; the last value is padded.
TEST(Bech32, RegroupsBytesIntoFiveBitValues) {
  EXPECT_EQ(bech32_values(std::vector<uint8_t>{}), SecureBytes{});
  EXPECT_EQ(bech32_values(std::vector<uint8_t>{0xff}), (SecureBytes{31, 28}));
  EXPECT_EQ(bech32_values(std::vector<uint8_t>{0x84, 0x21, 0x08, 0x42, 0x10}),
            (SecureBytes{16, 16, 16, 16, 16, 16, 16, 16}));
  EXPECT_EQ(bech32_values(std::vector<uint8_t>(32, 0)).size(), 52u);
}

TEST(Bech32, RefusesAValueOfSixBits) {
  const std::vector<uint8_t> values = {1, 32};
  EXPECT_THROW(bech32_encode("a", values), std::invalid_argument);
}

}  // namespace
}  // namespace jorv
