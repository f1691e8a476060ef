// SPDX-License-Identifier: Apache-2.0
// The piece-by-piece passes against published vectors (the XChaCha20-Poly1305
// draft's, RFC 8439's, NIST's for AES-GCM) and against Crypto++'s one-call passes, in
// pieces of odd sizes.
#include <cryptopp/simple.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

using testing::unhex;
namespace draft = testing::xchacha_draft;

// Runs `text` through a pass in place, in pieces whose sizes cycle through
// `pieces`; a sealing pass appends its tag, an opening pass checks the tag
// that ends `text` and drops it.
std::string run_pass(Cipher cipher, bool sealing, ByteView key, ByteView iv, std::string_view aad,
                     std::string text, const std::vector<size_t>& pieces, bool* valid = nullptr) {
  // The key is bound when the pass is built, the IV and associated data when it starts, so start
  // has to come before the first process call.
  CipherPass pass(cipher, sealing, key);
  pass.start(iv, aad);
  // An opening pass needs a text of at least kTagSize bytes, as a shorter one would make this
  // subtraction wrap around. A sealed text of 130 bytes has 114 of ciphertext and 16 of tag.
  const size_t length = sealing ? text.size() : text.size() - kTagSize;
  // The loop counts bytes, not pieces, and the last piece is cut to what is left: 114 bytes with
  // {1, 64, 7} go as 1, 64, 7, 1 and 41. An empty text skips process altogether. The piece sizes
  // must not all be zero, or the loop would not end.
  for (size_t done = 0, i = 0; done < length; ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], length - done);
    // Source and target are the same address, so this also exercises in-place use.
    pass.process(text.data() + done, n, text.data() + done);
    done += n;
  }
  // The tag is handled after the last piece, since it covers the whole message. An opening caller
  // must pass a non-null `valid`.
  if (sealing) {
    // Growing the string may move its bytes, so the tag's address is taken after the resize.
    text.resize(length + kTagSize);
    pass.seal_tag(text.data() + length);
  } else {
    *valid = pass.verify_tag(text.data() + length);
    // The tag is cut off after the check that reads it. The text comes back even when the tag is
    // wrong, so the caller has to look at `valid`.
    text.resize(length);
  }
  return text;
}

// Gives lower-case digits, which is how the expected values are written, so the two compare as
// plain strings.
std::string hex(std::string_view bytes) {
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  return to_hex_string(first, first + bytes.size());
}

TEST(XChaChaPieces, MeetDraftVectorInPiecesOfAnySize) {
  const auto key = unhex(draft::kKey), iv = unhex(draft::kIv), aad_bytes = unhex(draft::kAad);
  const std::string aad(aad_bytes.begin(), aad_bytes.end());
  // ChaCha20 makes its key stream in blocks of 64 bytes, so 63, 64 and 65 end a piece just before,
  // on and just after a block's edge. {1, 64, 7} puts edges at 1, 65 and 72, so a piece of full
  // block size straddles two blocks.
  const std::vector<std::vector<size_t>> splits = {{1000}, {1}, {7}, {63}, {64}, {65}, {1, 64, 7}};
  for (const auto& pieces : splits) {
    const std::string sealed =
        run_pass(Cipher::xchacha, true, key, iv, aad, draft::kPlaintext, pieces);
    EXPECT_EQ(hex(sealed), draft::kSealed) << "first piece " << pieces[0];
    // Starts false, so that the check below passes only if the pass itself reported a good tag.
    bool valid = false;
    EXPECT_EQ(run_pass(Cipher::xchacha, false, key, iv, aad, sealed, pieces, &valid),
              draft::kPlaintext);
    EXPECT_TRUE(valid);
    std::string bad = sealed;
    // The last byte belongs to the tag, so the ciphertext is intact and the tag comparison alone
    // must fail. The returned text is ignored here.
    bad.back() ^= 1;
    run_pass(Cipher::xchacha, false, key, iv, aad, bad, pieces, &valid);
    EXPECT_FALSE(valid);
  }
}

// RFC 8439, section 2.8.2: the cipher of the age payload's chunks, with a
// nonce per message and the key kept.
TEST(ChaChaPieces, MeetRfc8439VectorInPiecesOfAnySize) {
  std::vector<uint8_t> key(32);
  // The key is the byte run 0x80 to 0x9f.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  const auto nonce = unhex("070000004041424344454647");
  const auto aad_bytes = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string aad(aad_bytes.begin(), aad_bytes.end());
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The ciphertext is as long as the plaintext, 114 bytes or 228 digits; the last 32 digits are
  // the tag.
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6759"
      "45585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  // {64, 7} goes through the 114 bytes as 64, 7 and 43: a whole block, then a piece that leaves a
  // block half used.
  for (const auto& pieces : std::vector<std::vector<size_t>>{{1000}, {1}, {63}, {64, 7}}) {
    const std::string sealed =
        run_pass(Cipher::chacha20_poly1305, true, key, nonce, aad, plaintext, pieces);
    EXPECT_EQ(hex(sealed), expected) << "first piece " << pieces[0];
    bool valid = false;
    EXPECT_EQ(run_pass(Cipher::chacha20_poly1305, false, key, nonce, aad, sealed, pieces, &valid),
              plaintext);
    EXPECT_TRUE(valid);
  }
  // One pass, two messages: the second starts afresh under its own nonce.
  CipherPass pass(Cipher::chacha20_poly1305, true, key);
  // Both strings get their full size, tag included, before the pass writes through their raw
  // pointers.
  std::string first(plaintext.size() + kTagSize, '\0'), again = first;
  for (std::string* out : {&first, &again}) {
    // Both rounds use the same nonce and text, so any key stream position or authenticator state
    // kept from the first message would change the second one's bytes. Real messages under one key
    // need different nonces.
    pass.start(nonce, aad);
    // Here the output is a separate buffer, unlike in run_pass.
    pass.process(plaintext.data(), plaintext.size(), out->data());
    pass.seal_tag(out->data() + plaintext.size());
  }
  EXPECT_EQ(hex(again), expected);
}

// The GCM paper of McGrew and Viega (NIST), test cases 14 and 16 (AES-256, a
// 96-bit IV; 16 with associated data) and 3 (AES-128).
TEST(GcmPieces, MeetNistVectorsInPiecesOfAnySize) {
  // All fields are hexadecimal text; `sealed` is the ciphertext followed by the 16-byte tag.
  struct Case {
    const char *key, *iv, *aad, *plaintext, *sealed;
  };
  // The plaintexts are 16, 60 and 64 bytes long. The 60-byte one ends in a partial AES block of 12
  // bytes, the others fill their blocks.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
       "76fc6ece0f4e1768cddf8853bb2d551b"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
  };
  // The sizes lie around the 16-byte AES block: 15 and 17 leave the key stream and the tag
  // computation in the middle of a block between calls.
  const std::vector<std::vector<size_t>> splits = {{1000}, {1}, {7}, {15}, {16}, {17}, {1, 16, 7}};
  for (const Case& c : cases) {
    // The vectors have 12-byte IVs, and four bytes of 0xff fill them up to 16. The vectors can be
    // met only if that filling has no effect on the result.
    const auto key = unhex(c.key), iv = unhex(std::string(c.iv) + "ffffffff");
    const auto aad_bytes = unhex(c.aad), plain_bytes = unhex(c.plaintext);
    const std::string aad(aad_bytes.begin(), aad_bytes.end());
    const std::string plaintext(plain_bytes.begin(), plain_bytes.end());
    for (const auto& pieces : splits) {
      const std::string sealed = run_pass(Cipher::aes_gcm, true, key, iv, aad, plaintext, pieces);
      EXPECT_EQ(hex(sealed), c.sealed) << "first piece " << pieces[0];
      bool valid = false;
      EXPECT_EQ(run_pass(Cipher::aes_gcm, false, key, iv, aad, sealed, pieces, &valid), plaintext);
      EXPECT_TRUE(valid);
    }
  }
}

// Random messages and associated data of several sizes, cut at random, give
// exactly Crypto++'s bytes when sealed and open what Crypto++ sealed; a
// changed tag or ciphertext byte does not verify. AES-GCM with each key size.
TEST(CipherPieces, MatchCryptoppOnRandomMessages) {
  // The fixed seed draws the same messages and cuts on each run, so a failure can be repeated.
  // Adding or reordering draws changes the data of the cases after them.
  std::mt19937_64 random(20261217);
  auto bytes = [&](size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
  };
  struct Pass {
    Cipher cipher;
    size_t key_size;
  };
  const Pass passes[] = {
      {Cipher::xchacha, 32}, {Cipher::aes_gcm, 16}, {Cipher::aes_gcm, 24}, {Cipher::aes_gcm, 32}};
  // These cover the empty message, a single byte, both sides of a 64-byte block, and 3 MiB for
  // long runs.
  const size_t sizes[] = {0, 1, 63, 64, 65, 1000, size_t{3} << 20};
  for (const Pass& p : passes) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::to_string(p.key_size) + "-byte key, " + std::to_string(size) + " bytes");
      // AES-GCM is given the long IV too; the pass and the reference see the same bytes.
      const std::string key_text = bytes(p.key_size), iv_text = bytes(kXChaChaIvSize);
      // The views point into key_text and iv_text, which therefore have to live as long as the
      // views are used.
      const ByteView key(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size());
      const ByteView iv(reinterpret_cast<const uint8_t*>(iv_text.data()), iv_text.size());
      // The length varies with the message: 0 for an empty one, 26 for 63 bytes, 1 for 1000 bytes.
      // It stays empty for AES-GCM, whose reference call below takes no associated data.
      const std::string aad = p.cipher == Cipher::xchacha ? bytes(size % 37) : "";
      const std::string plaintext = bytes(size);
      std::vector<size_t> pieces;
      // A piece is 1 to 70 bytes for short messages and 1 to 200000 for long ones. The added 1
      // rules out an empty piece, and run_pass repeats the nine sizes until the text ends.
      for (int i = 0; i < 9; ++i) pieces.push_back(1 + random() % (size < 200 ? 70 : 200000));

      std::string reference(size + kTagSize, '\0');
      if (p.cipher == Cipher::xchacha) {
        xchacha_seal(key, iv, plaintext, reference.data(), aad);
      } else {
        gcm_seal(key, iv, plaintext, reference.data());
      }
      EXPECT_EQ(run_pass(p.cipher, true, key, iv, aad, plaintext, pieces), reference);
      bool valid = false;
      EXPECT_EQ(run_pass(p.cipher, false, key, iv, aad, reference, pieces, &valid), plaintext);
      EXPECT_TRUE(valid);

      std::string bad_tag = reference;
      // The index falls in the last 16 bytes, so the change hits the tag and leaves the ciphertext
      // alone.
      bad_tag[size + random() % kTagSize] ^= 0x20;
      run_pass(p.cipher, false, key, iv, aad, bad_tag, pieces, &valid);
      EXPECT_FALSE(valid);
      // An empty message has no ciphertext byte to change, and the remainder by zero below would
      // be undefined.
      if (size == 0) continue;
      std::string bad_text = reference;
      bad_text[random() % size] ^= 0x01;
      run_pass(p.cipher, false, key, iv, aad, bad_text, pieces, &valid);
      EXPECT_FALSE(valid);
    }
  }
}

TEST(GcmPieces, RefuseKeysOtherThan16To32Bytes) {
  // 20 lies within the range and is still refused, because AES keys are 16, 24 or 32 bytes long.
  for (size_t size : {0u, 12u, 20u, 31u, 33u}) {
    const std::vector<uint8_t> key(size, 7);
    try {
      // The constructor has to throw, before any IV or text is given; reaching the next line is
      // the failure.
      CipherPass pass(Cipher::aes_gcm, true, key);
      ADD_FAILURE() << size;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(fault_of(e), Fault::key_length);
      // The message names the length in bytes, as in "AES: 20 is not a valid key length".
      EXPECT_EQ(std::string(e.what()),
                "AES: " + std::to_string(size) + " is not a valid key length");
    }
  }
}

TEST(ChaChaPieces, RefuseKeysOtherThan32Bytes) {
  for (Cipher cipher : {Cipher::xchacha, Cipher::chacha20_poly1305}) {
    // 16 bytes would do for AES-GCM but not here, so the check has to depend on the cipher.
    for (size_t size : {0u, 16u, 31u, 33u}) {
      const std::vector<uint8_t> key(size, 7);
      try {
        CipherPass pass(cipher, true, key);
        ADD_FAILURE() << size;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(fault_of(e), Fault::key_length) << size;
      }
    }
  }
}

}  // namespace
}  // namespace jorv
