// SPDX-License-Identifier: Apache-2.0
// age recipients and identities read from their texts: Bech32 with its
// checksum and case rules, the human-readable part each kind needs, and
// messages that name a bad recipient but never echo an identity.
#include "crypt/age_keys.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crypt/bech32.h"
#include "support/helpers.h"

namespace jorv {
namespace {

// RFC 7748, section 6.1: Alice's private key, as age writes it, and her
// public key as a recipient (tests/crypt/age_identity_test.cpp).
const std::string kIdentity =
    "AGE-SECRET-KEY-1WURK6ZNNRZJH60QKC9E9RVNXGH05CTU8A0QFJ243WLA628DE9S4QRFH26J";
const std::string kRecipient = "age1s5s0qzvfxzn4gayt0hwtg0hhtgxm7wsdycup4a8t5j5ca25mfe4qt4hs7q";
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

std::string text(const SecureString& s) { return std::string(s.begin(), s.end()); }

// A Bech32 text of `bytes` under `hrp`, for texts of the wrong length.
std::string bech32_of(const std::string& hrp, const std::vector<uint8_t>& bytes) {
  return text(bech32_encode(hrp, bech32_values(bytes)));
}

TEST(AgeKeys, ReadsTheRfc7748Keys) {
  const AgeRecipient recipient = parse_age_recipient(kRecipient);
  EXPECT_EQ(to_hex_string(std::vector<uint8_t>(recipient.key.begin(), recipient.key.end())),
            kAlicePublic);
  EXPECT_EQ(recipient.text, kRecipient);
  const AgeSecretKey identity = parse_age_identity(kIdentity, "alice.txt");
  EXPECT_EQ(to_hex_string(std::vector<uint8_t>(identity.secret.begin(), identity.secret.end())),
            "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  EXPECT_EQ(identity.public_key, recipient.key);
  EXPECT_EQ(identity.recipient, kRecipient);
  EXPECT_EQ(identity.source, "alice.txt");
}

TEST(AgeKeys, RefusesMalformedRecipientsNamingThem) {
  std::string bad_checksum = kRecipient;
  bad_checksum.back() = bad_checksum.back() == 'q' ? 'p' : 'q';
  std::string mixed_case = kRecipient;
  mixed_case[4] = static_cast<char>(std::toupper(mixed_case[4]));
  std::string upper = kRecipient;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::vector<std::string> cases = {
      "",
      "age1",
      bad_checksum,
      mixed_case,
      upper,                                        // age reads recipients in lower case only
      kRecipient.substr(0, 10),                     // cut short
      bech32_of("age", std::vector<uint8_t>(31)),   // 31 bytes
      bech32_of("age", std::vector<uint8_t>(33)),   // 33 bytes
      bech32_of("agex", std::vector<uint8_t>(32)),  // another kind
      "age1 " + kRecipient.substr(4),               // a space
      "age1bqs5s0qzvfxzn4gayt0hwtg0hhtgxm7wsdycup4a8t5j5ca25mfe4qt4hs7q",  // 'b' is not Bech32
  };
  for (const std::string& bad : cases) {
    try {
      parse_age_recipient(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + bad + "\""), std::string::npos) << e.what();
    }
  }
}

// Bech32 leaves at most four zero bits after the last byte: a last
// character with a bit set among them is another text for the same key.
TEST(AgeKeys, RefusesNonCanonicalPadding) {
  std::vector<uint8_t> values(bech32_values(testing::unhex(kAlicePublic)).begin(),
                              bech32_values(testing::unhex(kAlicePublic)).end());
  values.back() |= 1;
  EXPECT_THROW(parse_age_recipient(text(bech32_encode("age", values))), std::invalid_argument);
  values.push_back(0);  // a whole spare 5-bit value
  values.back() = 0;
  EXPECT_THROW(parse_age_recipient(text(bech32_encode("age", values))), std::invalid_argument);
}

TEST(AgeKeys, RefusesMalformedIdentitiesWithoutEchoingThem) {
  std::string lower = kIdentity;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  std::string bad_checksum = kIdentity;
  bad_checksum.back() = bad_checksum.back() == 'J' ? 'Q' : 'J';
  std::string upper_pq = bech32_of("age-secret-key-pq-", std::vector<uint8_t>(32));
  for (char& c : upper_pq) c = static_cast<char>(std::toupper(c));
  const std::vector<std::string> cases = {
      lower,  // age reads identities in upper case only
      bad_checksum, kIdentity.substr(0, 40), kRecipient,
      upper_pq,  // a post-quantum identity is not an X25519 one
  };
  for (const std::string& bad : cases) {
    try {
      parse_age_identity(bad, "keys.txt line 3");
      ADD_FAILURE() << "accepted an identity";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("keys.txt line 3"), std::string::npos) << message;
      EXPECT_EQ(message.find(bad.substr(16, 20)), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace jorv
