// SPDX-License-Identifier: Apache-2.0
// The age identity of a key: X25519 against RFC 7748's published keys, and
// golden identities whose texts tests/age_reference.py derives independently
// (Python's cryptography HKDF, PyNaCl's X25519) and age-keygen -y confirms.
// These identities are the recipients of users' backups: never regenerate
// them to make a test pass.
#include "crypt/age_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/helpers.h"

namespace jorv {
namespace {

std::string text(const SecureString& s) { return std::string(s.begin(), s.end()); }

struct Identity {
  std::string secret_or_key;  // hexadecimal
  std::string identity, recipient;
};

// RFC 7748, section 6.1: the private keys of Alice and Bob, whose public
// keys 8520f009...9b4e6a and de9edb7d...882b4f the recipients hold.
TEST(AgeIdentity, RecipientsAreTheRfc7748PublicKeys) {
  const std::vector<Identity> vectors = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "AGE-SECRET-KEY-1WURK6ZNNRZJH60QKC9E9RVNXGH05CTU8A0QFJ243WLA628DE9S4QRFH26J",
       "age1s5s0qzvfxzn4gayt0hwtg0hhtgxm7wsdycup4a8t5j5ca25mfe4qt4hs7q"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "AGE-SECRET-KEY-1TK4SSLNZF29YK70P079C8QQWUEHNHVFFYCVTDLGU979J0LUGUR4SMHZYQ2",
       "age1m60dkltm0hqmf56mv8pweep4xulcxs7gtduxwnddl3lpgmug9d8s0dmj33"},
  };
  for (const Identity& v : vectors) {
    const std::vector<uint8_t> secret = testing::unhex(v.secret_or_key);
    const AgeIdentity age =
        age_identity_of_secret(std::span<const uint8_t, kAgeSecretBytes>(secret.data(), 32));
    EXPECT_EQ(text(age.identity), v.identity);
    EXPECT_EQ(age.recipient, v.recipient);
  }
}

// 128-, 192- and 256-bit keys: the identity's bytes are HKDF of the key's
// bytes, whatever their number.
TEST(AgeIdentity, KeysGiveTheirGoldenIdentities) {
  const std::vector<Identity> vectors = {
      {"00112233445566778899aabbccddeeff",
       "AGE-SECRET-KEY-1NLL9D20GT2LWDQLFM4TT8R9LGGVNRACPY6KT03DX6RY2S59KN4QQ3TTVUE",
       "age1qqztflnw8ewt8aj2vdc3qmvcfejm0kckcqhpym0rjmed48gt5s2qdtrdq9"},
      {"8899aabbccddeeff0011223344556677deadbeefcafef00d",
       "AGE-SECRET-KEY-13VJM374AXADAS0EWZ7X3N9GKAX5273WZZ693C5EZ6ANSWPYAGKCQU74Q8F",
       "age1d34rtgnhwwdgzppsjfm873hskc492m0a0w554rzcqv6xw2sewejqfr0ktt"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "AGE-SECRET-KEY-1PDTQF9EQLWZ5AT76JYPRXU58745RHVNFGGY9LF4F2Z5UJQQACZESZMKFCT",
       "age17pf0vr2eh7njned2cnwepn2u02xu5wwuglx0akg8suqchy2wmejqs2w6xx"},
  };
  for (const Identity& v : vectors) {
    const AgeIdentity age = age_identity(testing::unhex(v.secret_or_key));
    EXPECT_EQ(text(age.identity), v.identity) << v.secret_or_key;
    EXPECT_EQ(age.recipient, v.recipient) << v.secret_or_key;
  }
}

}  // namespace
}  // namespace jorv
