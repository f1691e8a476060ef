// SPDX-License-Identifier: Apache-2.0
// A secret string keeps nothing of its text inside the object, so that
// destroying it leaves no copy behind, however short the secret.
#include "crypt/secure.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace jorv {
namespace {

// Storage the test owns, for a SecureString built in it with placement new.
struct Slot {
  alignas(SecureString) unsigned char bytes[sizeof(SecureString)] = {};
  bool holds(std::string_view text) const {
    const std::string_view all(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return all.find(text) != std::string_view::npos;
  }
};

TEST(SecureString, DestroyedSecretLeavesNoCopyInTheObject) {
  for (const std::string secret : {"5eed5eed", "0123456789abcde", "0123456789abcdef",
                                   "a passphrase longer than any inline buffer"}) {
    SCOPED_TRACE(secret);
    Slot slot;
    auto* text = new (slot.bytes) SecureString(secret);
    EXPECT_EQ(std::string_view(*text), secret);
    text->~SecureString();
    EXPECT_FALSE(slot.holds(secret));
  }
}

// One byte may equal a byte of the object's own pointers by chance; a copy
// kept inside the object would hold every one of eight different secrets.
TEST(SecureString, DestroyedOneCharacterSecretsLeaveNoCopy) {
  size_t found = 0;
  for (const std::string secret : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
    Slot slot;
    auto* text = new (slot.bytes) SecureString(secret);
    text->~SecureString();
    if (slot.holds(secret)) ++found;
  }
  EXPECT_LT(found, 8u);
}

TEST(SecureString, MovedSecretLeavesNoCopyInEitherObject) {
  const std::string secret = "5eed5eed";
  Slot from, to;
  auto* first = new (from.bytes) SecureString(secret);
  auto* second = new (to.bytes) SecureString(std::move(*first));
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(std::string_view(*second), secret);
  first->~SecureString();
  second->~SecureString();
  EXPECT_FALSE(from.holds(secret));
  EXPECT_FALSE(to.holds(secret));
}

// It reads like std::string: a '\0' follows the text, growth keeps it.
TEST(SecureString, ReadsLikeAString) {
  SecureString text;
  EXPECT_TRUE(text.empty());
  EXPECT_STREQ(text.c_str(), "");
  text.append("abc");
  text.push_back('d');
  text += "ef";
  EXPECT_EQ(text, "abcdef");
  EXPECT_STREQ(text.c_str(), "abcdef");
  text.resize(2);
  EXPECT_STREQ(text.c_str(), "ab");
  text.resize(4, 'x');
  EXPECT_EQ(text, "abxx");
  text.clear();
  EXPECT_EQ(text, "");
  EXPECT_EQ(SecureString(3, 'z'), "zzz");
}

}  // namespace
}  // namespace jorv
