// SPDX-License-Identifier: Apache-2.0
// The crypt driver inside the process: the cascade's two keys, the key
// checks, and the input and output names given by a caller.
#include "crypt/container.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "crypt/encoding.h"
#include "support/helpers.h"
#include "support/process.h"
#include "support/reference_ciphers.h"

namespace jorv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::unhex;
using testing::write_file;

// 64 digits make a 32-byte key, and the differing digit tells the keys apart.
const std::string kKey0(64, '1'), kKey1(64, '2'), kKey2(64, '3');

// A run object holding the pool kKey0, kKey1, kKey2 with key `index` selected,
// reading and writing files.
std::unique_ptr<Tessaret> pool_of_three(int64_t index, CryptoChoice choice) {
  // The command line brings in kKey0 alone; the count passed below must match these eight entries.
  const char* argv[] = {"-k", kKey0.c_str(), "-e", "-ff", "-t", "in", "-u", "out"};
  auto t = std::make_unique<Tessaret>(8, argv);
  // Adds the other two keys behind kKey0. pool_size is a separate field that does not follow the
  // bytes, so it is set by hand.
  from_hex_string(kKey1 + kKey2, t->key_pool);
  t->pool_size = 3;
  // The index is stored unchecked, which lets KeyChecks ask for keys outside the pool.
  t->key_index = index;
  t->crypto_choice = choice;
  return t;
}

// Undoes one layer without the driver. The container is 48 digits of IV text, the ciphertext and
// the tag, so it must be at least 64 bytes long or the size below wraps around.
std::string open_xchacha(const std::string& key, std::string_view container) {
  std::vector<uint8_t> iv;
  read_iv(container, kXChaChaIvSize, iv);
  std::string plain(container.size() - 48 - kTagSize, '\0');
  xchacha_open(unhex(key), iv, container.substr(48), plain.data());
  return plain;
}

// The same for an AES-GCM layer, whose IV text takes 32 digits.
std::string open_gcm(const std::string& key, std::string_view container) {
  std::vector<uint8_t> iv;
  read_iv(container, kGcmIvSize, iv);
  std::string plain(container.size() - 32 - kTagSize, '\0');
  gcm_open(unhex(key), iv, container.substr(32), plain.data());
  return plain;
}

TEST(Cascade, OuterLayerTakesTheNextKeyOfThePool) {
  TempDir dir;
  write_file(dir.file("plain"), "three keys");
  const std::vector<std::string> keys = {kKey0, kKey1, kKey2};
  for (int64_t k = 0; k < 3; ++k) {
    auto t = pool_of_three(k, CryptoChoice::cascade);
    t->encrypt_file_or_stream(dir.file("plain"), dir.file("sealed"));
    const std::string sealed = read_file(dir.file("sealed"));
    // The next key wraps around at the end of the pool: k = 0, 1, 2 gives keys 1, 2, 0.
    const std::string inner = open_xchacha(keys[(k + 1) % 3], sealed);
    // The outer layer's plaintext is a whole AES-GCM container with its own IV text and tag. The
    // 10 bytes of text make an inner container of 58 and an outer one of 122.
    EXPECT_EQ(open_gcm(keys[k], inner), "three keys");

    // A round trip alone would also pass if sealing and opening both picked the wrong keys, so it
    // comes on top of opening the layers one by one.
    auto reader = pool_of_three(k, CryptoChoice::cascade);
    reader->decrypt_file_or_stream(dir.file("sealed"), dir.file("opened"));
    EXPECT_EQ(read_file(dir.file("opened")), "three keys");
  }
}

TEST(KeyChecks, RefuseKeysOutsideThePool) {
  TempDir dir;
  write_file(dir.file("plain"), "plain");
  struct Case {
    int64_t index;
    int64_t pool_size;
    CryptoChoice choice;
    const char* message;
  };
  // The last case selects key 2, which is there, but the cascade also needs the next one. With a
  // pool_size of 4 that is key 3, beyond the three keys held.
  const std::vector<Case> cases = {
      {3, 3, CryptoChoice::aes_gcm, "Key index outside the key pool."},
      {-1, 3, CryptoChoice::aes_gcm, "Key index outside the key pool."},
      {0, 0, CryptoChoice::aes_gcm, "No key available for the crypt operation."},
      // pool_size promises more keys than the pool holds.
      {3, 4, CryptoChoice::xchacha, "Key index outside the key pool."},
      {2, 4, CryptoChoice::cascade, "Key index outside the key pool."},
  };
  for (const auto& c : cases) {
    auto t = pool_of_three(c.index, c.choice);
    // Replaces the count of 3 set by pool_of_three and leaves the key bytes as they are.
    t->pool_size = c.pool_size;
    try {
      t->encrypt_file_or_stream(dir.file("plain"), dir.file("sealed"));
      ADD_FAILURE() << c.index;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // All cases name the same target, so one look at the end shows that none of the refused runs
  // created it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("sealed")));
}

}  // namespace
}  // namespace jorv
