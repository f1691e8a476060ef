// The piece-by-piece XChaCha20-Poly1305 pass against the draft's vector and
// against Crypto++'s one-call XChaCha20-Poly1305, in pieces of odd sizes.
#include <cryptopp/simple.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypt/container.h"
#include "crypt/encoding.h"

namespace jorv {
namespace {

std::vector<uint8_t> unhex(std::string_view text) {
  std::vector<uint8_t> bytes;
  from_hex_string(text, bytes);
  return bytes;
}

// draft-irtf-cfrg-xchacha-03, appendix A.3.1.
const char kKey[] = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
const char kIv[] = "404142434445464748494a4b4c4d4e4f5051525354555657";
const char kAad[] = "50515253c0c1c2c3c4c5c6c7";
const char kPlaintext[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";
const char kSealed[] =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
    "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
    "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
    "21f9664c97637da9768812f615c68b13b52e"
    "c0875924c1c7987947deafd8780acf49";

// Runs `text` through a pass in place, in pieces whose sizes cycle through
// `pieces`; a sealing pass appends its tag, an opening pass checks the tag
// that ends `text` and drops it.
std::string run_pass(bool sealing, ByteView key, ByteView iv, std::string_view aad,
                     std::string text, const std::vector<size_t>& pieces, bool* valid = nullptr) {
  CipherPass pass(Cipher::xchacha, sealing, key);
  pass.start(iv, aad);
  const size_t length = sealing ? text.size() : text.size() - kTagSize;
  for (size_t done = 0, i = 0; done < length; ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], length - done);
    pass.process(text.data() + done, n, text.data() + done);
    done += n;
  }
  if (sealing) {
    text.resize(length + kTagSize);
    pass.seal_tag(text.data() + length);
  } else {
    *valid = pass.verify_tag(text.data() + length);
    text.resize(length);
  }
  return text;
}

std::string hex(std::string_view bytes) {
  const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
  return to_hex_string(first, first + bytes.size());
}

TEST(XChaChaPieces, MeetDraftVectorInPiecesOfAnySize) {
  const auto key = unhex(kKey), iv = unhex(kIv), aad_bytes = unhex(kAad);
  const std::string aad(aad_bytes.begin(), aad_bytes.end());
  const std::vector<std::vector<size_t>> splits = {{1000}, {1}, {7}, {63}, {64}, {65}, {1, 64, 7}};
  for (const auto& pieces : splits) {
    const std::string sealed = run_pass(true, key, iv, aad, kPlaintext, pieces);
    EXPECT_EQ(hex(sealed), kSealed) << "first piece " << pieces[0];
    bool valid = false;
    EXPECT_EQ(run_pass(false, key, iv, aad, sealed, pieces, &valid), kPlaintext);
    EXPECT_TRUE(valid);
    std::string bad = sealed;
    bad.back() ^= 1;
    run_pass(false, key, iv, aad, bad, pieces, &valid);
    EXPECT_FALSE(valid);
  }
}

// Random messages and associated data of several sizes, cut at random, give
// exactly Crypto++'s bytes when sealed and open what Crypto++ sealed; a
// changed tag or ciphertext byte does not verify.
TEST(XChaChaPieces, MatchCryptoppOnRandomMessages) {
  std::mt19937_64 random(20261217);
  auto bytes = [&](size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
  };
  const size_t sizes[] = {0, 1, 63, 64, 65, 1000, size_t{3} << 20};
  for (size_t size : sizes) {
    const std::string key_text = bytes(32), iv_text = bytes(kXChaChaIvSize);
    const ByteView key(reinterpret_cast<const uint8_t*>(key_text.data()), key_text.size());
    const ByteView iv(reinterpret_cast<const uint8_t*>(iv_text.data()), iv_text.size());
    const std::string aad = bytes(size % 37), plaintext = bytes(size);
    std::vector<size_t> pieces;
    for (int i = 0; i < 9; ++i) pieces.push_back(1 + random() % (size < 200 ? 70 : 200000));

    std::string reference(size + kTagSize, '\0');
    xchacha_seal(key, iv, plaintext, reference.data(), aad);
    EXPECT_EQ(run_pass(true, key, iv, aad, plaintext, pieces), reference) << size;
    bool valid = false;
    EXPECT_EQ(run_pass(false, key, iv, aad, reference, pieces, &valid), plaintext) << size;
    EXPECT_TRUE(valid) << size;

    std::string bad_tag = reference;
    bad_tag[size + random() % kTagSize] ^= 0x20;
    run_pass(false, key, iv, aad, bad_tag, pieces, &valid);
    EXPECT_FALSE(valid) << size;
    if (size == 0) continue;
    std::string bad_text = reference;
    bad_text[random() % size] ^= 0x01;
    run_pass(false, key, iv, aad, bad_text, pieces, &valid);
    EXPECT_FALSE(valid) << size;
  }
}

TEST(XChaChaPieces, RefuseKeysOtherThan32Bytes) {
  for (size_t size : {0u, 16u, 31u, 33u}) {
    const std::vector<uint8_t> key(size, 7);
    EXPECT_THROW({ CipherPass pass(Cipher::xchacha, true, key); }, CryptoPP::InvalidKeyLength)
        << size;
  }
}

}  // namespace
}  // namespace jorv
