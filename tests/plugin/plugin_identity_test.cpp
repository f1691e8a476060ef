// SPDX-License-Identifier: Apache-2.0
// The identity that age hands to the plugin: its version-1 payload laid out
// byte for byte as the format document says (checked against payloads laid
// out by hand and Bech32 texts from an independent encoder), read back
// whole, and refused with a fault of its own when it is empty, of another
// version, damaged or not ours.
#include "plugin/plugin_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/bech32.h"
#include "support/helpers.h"

namespace jorv {
namespace {

// RFC 7748's Alice: her public key stands for the recipient.
const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

std::array<uint8_t, 32> alice() {
  std::array<uint8_t, 32> key{};
  const std::vector<uint8_t> bytes = testing::unhex(kAlicePublic);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

PluginIdentity two_images() {
  PluginIdentity identity;
  identity.image_paths = {"/home/ann/photo.jpg", "/home/ann/x.png"};
  identity.work_level = 1;
  identity.recipient = alice();
  return identity;
}

PluginIdentity every_option() {
  PluginIdentity identity;
  identity.image_paths = {"/p.ppm"};
  identity.mode = Mode::pixelxor;
  identity.key_bits = 128;
  identity.mode_key_bits = 256;
  identity.pool_size = 0;
  identity.factor = "blue";
  identity.key_index = 7;
  identity.session_key_wanted = true;
  identity.recipient = alice();
  return identity;
}

// The payloads laid out by hand, field by field, and their texts from an
// independent Bech32 encoder (BIP 173's reference code).
struct Golden {
  PluginIdentity identity;
  std::string payload;
  std::string text;
};

const std::vector<Golden>& goldens() {
  static const std::vector<Golden> kGoldens = {
      {two_images(),
       "01"                                      // version
       "0002"                                    // two images
       "0013"                                    // 19 bytes:
       "2f686f6d652f616e6e2f70686f746f2e6a7067"  // "/home/ann/photo.jpg"
       "000f"                                    // 15 bytes:
       "2f686f6d652f616e6e2f782e706e67"          // "/home/ann/x.png"
       "01"                                      // lowxor
       "0100"                                    // 256 bits
       "0100"                                    // the mode chosen for 256 bits
       "0000000000000400"                        // a pool of 1024
       "01"                                      // work level 1
       "0001"                                    // 1 byte:
       "30"                                      // factor "0"
       "00"                                      // no key index
       "00"                                      // no session key
           + kAlicePublic,
       "AGE-PLUGIN-TESSARET-"
       "1QYQQYQQN9A5X7MT99ASKUM30WP5X7AR09E48QECQPUHKSMMDV5HKZMNW9AUZUURWVUQSZQQPQQQ"
       "QQQQQQQQQGQQPQQQNQQQQS5S0QZVFXZN4GAYT0HWTG0HHTGXM7WSDYCUP4A8T5J5CA25MFE4Q27457C"},
      {every_option(),
       "01"                // version
       "0001"              // one image
       "0006"              // 6 bytes:
       "2f702e70706d"      // "/p.ppm"
       "02"                // pixelxor
       "0080"              // 128 bits
       "0100"              // the mode chosen for 256 bits: "-mode pixelxor -aes 128"
       "0000000000000000"  // pool 0: as many as the images allow
       "00"                // no work
       "0004"              // 4 bytes:
       "626c7565"          // factor "blue"
       "01"                // a key index:
       "0000000000000007"  // 7
       "01"                // a session key
           + kAlicePublic,
       "AGE-PLUGIN-TESSARET-"
       "1QYQQZQQX9ACZUURSD5PQPQQPQQQQQQQQQQQQQQQQQQZXYMR4V5QSQQQQQQQQQQQ8QXZJPUQF3YC2W4R"
       "53D7AEDP77ADQM0E6P5NRSXH5AWJ2NR42ND8X5CCT2RR"},
  };
  return kGoldens;
}

PluginIdentityFault fault_of(const std::vector<uint8_t>& payload) {
  try {
    read_plugin_identity_payload(payload);
  } catch (const PluginIdentityError& e) {
    return e.fault();
  }
  ADD_FAILURE() << "accepted " << to_hex_string(payload);
  return PluginIdentityFault::not_tessaret;
}

TEST(PluginIdentity, GoldenPayloadsAndTexts) {
  for (const Golden& golden : goldens()) {
    EXPECT_EQ(to_hex_string(plugin_identity_payload(golden.identity)), golden.payload);
    EXPECT_EQ(plugin_identity_text(golden.identity), golden.text);
    EXPECT_EQ(read_plugin_identity(golden.text), golden.identity);
    // age may hand the text over in lower case: Bech32 is the same text.
    std::string lower = golden.text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(read_plugin_identity(lower), golden.identity);
  }
}

// Bech32 texts of age's plugin identities have no length limit: many long
// paths make a text of thousands of characters.
TEST(PluginIdentity, LongTextsReadBack) {
  PluginIdentity identity = two_images();
  for (int i = 0; i < 40; ++i) identity.image_paths.push_back("/" + std::string(200, 'a' + i % 26));
  const std::string text = plugin_identity_text(identity);
  EXPECT_GT(text.size(), 10000u);
  EXPECT_EQ(read_plugin_identity(text), identity);
}

TEST(PluginIdentity, EmptyAndUnknownVersionsHaveFaultsOfTheirOwn) {
  EXPECT_EQ(fault_of({}), PluginIdentityFault::empty);
  try {
    read_plugin_identity("AGE-PLUGIN-TESSARET-15JPA9A");  // what "age -j tessaret" passes
    ADD_FAILURE();
  } catch (const PluginIdentityError& e) {
    EXPECT_EQ(e.fault(), PluginIdentityFault::empty);
    EXPECT_NE(std::string(e.what()).find("-age-plugin > identity.txt"), std::string::npos);
  }
  for (const uint8_t version : {0, 2, 255}) {
    std::vector<uint8_t> payload = plugin_identity_payload(two_images());
    payload[0] = version;
    try {
      read_plugin_identity_payload(payload);
      ADD_FAILURE() << int{version};
    } catch (const PluginIdentityError& e) {
      EXPECT_EQ(e.fault(), PluginIdentityFault::unknown_version);
      EXPECT_NE(std::string(e.what()).find("version " + std::to_string(version)), std::string::npos)
          << e.what();
    }
  }
}

TEST(PluginIdentity, EveryCutShortPayloadIsDamaged) {
  const std::vector<uint8_t> whole = plugin_identity_payload(every_option());
  for (size_t size = 1; size < whole.size(); ++size) {
    EXPECT_EQ(fault_of({whole.begin(), whole.begin() + size}), PluginIdentityFault::malformed)
        << size;
  }
  std::vector<uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_EQ(fault_of(longer), PluginIdentityFault::malformed);
}

TEST(PluginIdentity, ValuesOutOfRangeAreDamaged) {
  const std::string good = goldens()[1].payload;
  // Offsets in the second golden payload: mode 11, bits 12, the mode's
  // bits 14, work 24, the key index flag 31, the session key flag 40, a path
  // byte 5.
  const std::vector<std::pair<size_t, std::string>> cases = {
      {11, "00"}, {11, "07"}, {12, "0060"}, {12, "0101"}, {14, "0000"}, {14, "0081"},
      {24, "04"}, {31, "02"}, {40, "02"},   {5, "61"},    {1, "0000"},
  };
  for (const auto& [offset, bytes] : cases) {
    std::string hex = good;
    hex.replace(2 * offset, bytes.size(), bytes);
    EXPECT_EQ(fault_of(testing::unhex(hex)), PluginIdentityFault::malformed)
        << offset << " " << bytes;
  }
}

TEST(PluginIdentity, OtherTextsAreNotOursAndAreNeverRepeated) {
  std::string bad_checksum = goldens()[0].text;
  bad_checksum.back() = bad_checksum.back() == 'Q' ? 'P' : 'Q';
  const SecureString other =
      bech32_encode("age-plugin-yubikey-", bech32_values(testing::unhex("01")));
  const std::vector<std::string> cases = {
      "", bad_checksum, std::string(other.begin(), other.end()),
      "AGE-SECRET-KEY-1WURK6ZNNRZJH60QKC9E9RVNXGH05CTU8A0QFJ243WLA628DE9S4QRFH26J"};
  for (const std::string& text : cases) {
    try {
      read_plugin_identity(text);
      ADD_FAILURE() << text;
    } catch (const PluginIdentityError& e) {
      EXPECT_EQ(e.fault(), PluginIdentityFault::not_tessaret) << text;
      if (!text.empty()) {
        EXPECT_EQ(std::string(e.what()).find(text), std::string::npos);
      }
    }
  }
}

TEST(PluginIdentity, RefusesToWriteWhatTheLayoutCannotHold) {
  std::vector<PluginIdentity> cases(6, two_images());
  cases[0].image_paths.clear();
  cases[1].image_paths[1] = "x.png";
  cases[2].factor = std::string(70000, 'f');
  cases[3].key_bits = 96;
  cases[4].mode = Mode::none;
  cases[5].mode_key_bits = 100;
  for (const PluginIdentity& identity : cases) {
    EXPECT_THROW(plugin_identity_payload(identity), std::invalid_argument);
  }
}

}  // namespace
}  // namespace jorv
