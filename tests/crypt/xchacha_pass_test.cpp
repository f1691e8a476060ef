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
#include "support/helpers.h"
#include "xchacha_draft_vector.h"

namespace jorv {
namespace {

using testing::unhex;
namespace draft = testing::xchacha_draft;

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
  const auto key = unhex(draft::kKey), iv = unhex(draft::kIv), aad_bytes = unhex(draft::kAad);
  const std::string aad(aad_bytes.begin(), aad_bytes.end());
  const std::vector<std::vector<size_t>> splits = {{1000}, {1}, {7}, {63}, {64}, {65}, {1, 64, 7}};
  for (const auto& pieces : splits) {
    const std::string sealed = run_pass(true, key, iv, aad, draft::kPlaintext, pieces);
    EXPECT_EQ(hex(sealed), draft::kSealed) << "first piece " << pieces[0];
    bool valid = false;
    EXPECT_EQ(run_pass(false, key, iv, aad, sealed, pieces, &valid), draft::kPlaintext);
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
