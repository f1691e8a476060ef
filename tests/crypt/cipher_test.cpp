// SPDX-License-Identifier: Apache-2.0
// The cipher passes against published vectors, and the IV text reader.
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fault.h"
#include "crypt/container.h"
#include "crypt/encoding.h"
#include "support/helpers.h"
#include "support/reference_ciphers.h"
#include "xchacha_draft_vector.h"

namespace jorv {
namespace {

using testing::kVerifyFailure;
using testing::unhex;
namespace draft = testing::xchacha_draft;

// Builds the string from a byte range, so zero bytes inside the data are kept.
std::string unhex_text(std::string_view text) {
  const auto bytes = unhex(text);
  return std::string(bytes.begin(), bytes.end());
}

std::string hex(std::string_view bytes) {
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  return to_hex_string(first, first + bytes.size());
}

// The fields are hexadecimal text, decoded by the test.
struct GcmCase {
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* sealed;  // ciphertext, then tag
};

// The GCM paper of McGrew and Viega (NIST), test cases 13 to 15: AES-256,
// 96-bit IV, no additional data.
const GcmCase kGcmCases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(GcmPass, MeetsNistVectors) {
  for (const auto& c : kGcmCases) {
    // The IV field is 16 bytes; only its first 12 reach the cipher.
    const auto key = unhex(c.key), iv = unhex(std::string(c.iv) + "ffffffff");
    const std::string plaintext = unhex_text(c.plaintext);
    // The sealing call writes through a bare pointer, so the caller provides room for the text and
    // the tag. With the empty plaintext of the first case, the result is the 16-byte tag alone.
    std::string sealed(plaintext.size() + kTagSize, '\0');
    gcm_seal(key, iv, plaintext, sealed.data());
    EXPECT_EQ(hex(sealed), c.sealed);
    std::string opened(plaintext.size(), '\0');
    // The input includes the tag but the output does not, so `opened` is 16 bytes shorter than
    // `sealed`.
    gcm_open(key, iv, sealed, opened.data());
    EXPECT_EQ(opened, plaintext);
    // In place, as the program seals and opens its buffers.
    std::string buffer = plaintext + std::string(kTagSize, '\0');
    // The view leaves out the 16 spare bytes, which are room for the tag and not text to seal. It
    // has to be a string_view: substr on the string itself would return a copy, and the call would
    // no longer work in place.
    gcm_seal(key, iv, std::string_view(buffer).substr(0, plaintext.size()), buffer.data());
    EXPECT_EQ(buffer, sealed);
    gcm_open(key, iv, buffer, buffer.data());
    // Opening restores the plaintext's bytes at the front; what the tag's room holds afterwards is
    // not checked.
    EXPECT_EQ(buffer.substr(0, plaintext.size()), plaintext);
  }
}

TEST(XChaChaPass, MeetsDraftVector) {
  const auto key = unhex(draft::kKey), iv = unhex(draft::kIv);
  // The associated data is not part of the sealed bytes, but the tag covers it, so opening needs
  // the same value again.
  const std::string aad = unhex_text(draft::kAad), plaintext = draft::kPlaintext;
  std::string sealed(plaintext.size() + kTagSize, '\0');
  xchacha_seal(key, iv, plaintext, sealed.data(), aad);
  EXPECT_EQ(hex(sealed), draft::kSealed);
  std::string opened(plaintext.size(), '\0');
  xchacha_open(key, iv, sealed, opened.data(), aad);
  EXPECT_EQ(opened, plaintext);
  std::string buffer = plaintext + std::string(kTagSize, '\0');
  xchacha_seal(key, iv, std::string_view(buffer).substr(0, plaintext.size()), buffer.data(), aad);
  EXPECT_EQ(buffer, sealed);
  xchacha_open(key, iv, buffer, buffer.data(), aad);
  EXPECT_EQ(buffer.substr(0, plaintext.size()), plaintext);
}

// Both passes report a tag that does not verify with the same message, for
// a changed ciphertext byte, tag byte, key or IV.
TEST(Passes, RejectTamperingWithOneMessage) {
  const auto key = unhex(draft::kKey), iv = unhex(draft::kIv);
  const std::string plaintext = draft::kPlaintext;
  using Pass = void (*)(ByteView, ByteView, std::string_view, char*);
  // A plain function pointer carries no default arguments, so captureless lambdas call the
  // functions that have further parameters. gcm_open already has the right signature and is used
  // directly.
  const std::vector<std::pair<Pass, Pass>> passes = {
      {[](ByteView k, ByteView v, std::string_view in, char* out) { gcm_seal(k, v, in, out); },
       gcm_open},
      {[](ByteView k, ByteView v, std::string_view in, char* out) { xchacha_seal(k, v, in, out); },
       [](ByteView k, ByteView v, std::string_view in, char* out) { xchacha_open(k, v, in, out); }},
  };
  for (const auto& [seal, open] : passes) {
    std::string sealed(plaintext.size() + kTagSize, '\0');
    seal(key, iv, plaintext, sealed.data());
    auto other_key = key, other_iv = iv;
    other_key[31] ^= 1;
    // The first IV byte is one that both ciphers use. A change after the twelfth would not reach
    // AES-GCM, and the container would still open.
    other_iv[0] ^= 1;
    std::string first = sealed, last = sealed;
    // The first byte is ciphertext and the last one is tag, so the two copies damage different
    // parts.
    first[0] ^= 1;
    last.back() ^= 0x80;
    // One thing is wrong in each case, so a check that missed any of the four would show up by
    // itself.
    const std::vector<std::tuple<std::vector<uint8_t>, std::vector<uint8_t>, std::string>> cases = {
        {key, iv, first}, {key, iv, last}, {other_key, iv, sealed}, {key, other_iv, sealed}};
    for (const auto& [k, v, data] : cases) {
      std::string opened(plaintext.size(), '\0');
      try {
        open(k, v, data, opened.data());
        ADD_FAILURE() << "opened";
      } catch (const std::exception& e) {
        // The fault code and the text are the same for the four causes and both ciphers, so a
        // caller cannot tell from them what was wrong.
        EXPECT_EQ(fault_of(e), Fault::tag_mismatch);
        EXPECT_EQ(e.what(), kVerifyFailure);
      }
    }
  }
}

// Large inputs are sealed a piece at a time: each piece is final when it is
// reported, and the reports end with the tag.
TEST(Passes, ReportEachPieceOnceItIsFinal) {
  const auto key = unhex(draft::kKey), iv = unhex(draft::kIv);
  using Seal = std::function<void(std::string_view, char*, const SealProgress&)>;
  // The lambdas hold key and iv by reference and give both ciphers one signature. The empty braces
  // in the XChaCha call stand for no associated data, which comes before the progress argument.
  const std::vector<Seal> seals = {
      [&](std::string_view in, char* out, const SealProgress& p) { gcm_seal(key, iv, in, out, p); },
      [&](std::string_view in, char* out, const SealProgress& p) {
        xchacha_seal(key, iv, in, out, {}, p);
      },
  };
  // 9 MiB is enough for several reports, and the 3 extra bytes make the length odd.
  std::string large((size_t{9} << 20) + 3, '\0');
  // Mixing in the higher bits makes the 4096-byte blocks differ: byte 0 is 0, while byte 4096 is
  // 1. A plain count would repeat every 256 bytes and could hide a piece written to the wrong
  // place.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i ^ (i >> 12));
  for (const auto& seal : seals) {
    for (const std::string& plaintext : {std::string(), large}) {
      std::string expected(plaintext.size() + kTagSize, '\0');
      // A first run without a report function gives the bytes that the reported run must match.
      seal(plaintext, expected.data(), {});
      std::string buffer = plaintext + std::string(kTagSize, '\0');
      std::vector<size_t> reports;
      bool final_when_reported = true;
      seal(std::string_view(buffer).substr(0, plaintext.size()), buffer.data(), [&](size_t n) {
        // n is the total finished so far, not the length of a piece, so the new piece runs from
        // the previous report up to n.
        const size_t from = reports.empty() ? 0 : reports.back();
        // Compares the buffer during the call, since a later look would miss bytes that were
        // reported too early. Testing n > from first keeps n - from from wrapping around, and one
        // failure keeps the flag false.
        final_when_reported = final_when_reported && n > from &&
                              buffer.compare(from, n - from, expected, from, n - from) == 0;
        reports.push_back(n);
      });
      EXPECT_TRUE(final_when_reported);
      EXPECT_EQ(buffer, expected);
      // Stops the test here, because back() on an empty vector is undefined.
      ASSERT_FALSE(reports.empty());
      // The total includes the tag: 9437187 bytes of text end with a report of 9437203.
      EXPECT_EQ(reports.back(), expected.size());
      // The large text must give at least three reports, the empty one no more than two.
      EXPECT_EQ(reports.size() > 2, !plaintext.empty());
    }
  }
}

TEST(Passes, RefuseKeysOfTheWrongLength) {
  const std::vector<uint8_t> key12(12), key16(16);
  // Turns the constructor's outcome into a value: the fault of a refused key, or Fault::none when
  // the key is accepted. An exception of another type is not caught and fails the test.
  const auto fault = [](Cipher cipher, const std::vector<uint8_t>& key) {
    try {
      CipherPass pass(cipher, true, key);
    } catch (const std::invalid_argument& e) {
      return fault_of(e);
    }
    return Fault::none;
  };
  EXPECT_EQ(fault(Cipher::aes_gcm, key12), Fault::key_length);
  EXPECT_EQ(fault(Cipher::aes_gcm, key16), Fault::none);
  EXPECT_EQ(fault(Cipher::xchacha, key16), Fault::key_length);
}

TEST(IvText, ReadsHexOfEitherCase) {
  std::vector<uint8_t> iv;
  // The two literals join into one text. Its first 32 digits make the 16 bytes, and what follows
  // them is left unread, as a container's payload would be.
  read_iv(
      "00112233445566778899AABBCCDDEEFF"
      "rest",
      kGcmIvSize, iv);
  EXPECT_EQ(to_hex_string(iv), "00112233445566778899aabbccddeeff");
  // The vector still holds the first IV, so the exact comparison also shows that read_iv replaces
  // the old content.
  read_iv(std::string(48, 'f'), kXChaChaIvSize, iv);
  EXPECT_EQ(iv, std::vector<uint8_t>(24, 0xff));
}

TEST(IvText, RefusesTextThatYieldsTooFewBytes) {
  // 31 digits are one short of 16 bytes, and 32 digits suffice for AES-GCM but not for the 24
  // bytes of XChaCha. The last text has the full 48 characters, but its final pair is not
  // hexadecimal, so length alone is not enough.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", kGcmIvSize},
      {"0011", kGcmIvSize},
      {std::string(31, '0'), kGcmIvSize},
      {std::string(32, '0'), kXChaChaIvSize},
      {std::string(46, '0').append("zz"), kXChaChaIvSize},
  };
  for (const auto& [text, size] : cases) {
    std::vector<uint8_t> iv;
    try {
      read_iv(text, size, iv);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "No IV supplied or derivable.");
    }
  }
}

TEST(Container, NeedsRoomForItsIvTextAndTag) {
  // The least length is two digits per IV byte plus the tag, with an empty payload: 32 + 16 = 48,
  // and 48 + 16 = 64 for XChaCha. The lengths refused below are one less.
  EXPECT_NO_THROW(check_container_length(std::string(48, '0'), kGcmIvSize));
  EXPECT_NO_THROW(check_container_length(std::string(64, '0'), kXChaChaIvSize));
  for (const auto& [length, iv_size] : {std::pair{47u, kGcmIvSize}, {63u, kXChaChaIvSize}}) {
    try {
      check_container_length(std::string(length, '0'), iv_size);
      ADD_FAILURE() << length;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Encrypted data too short.");
    }
  }
}

}  // namespace
}  // namespace jorv
