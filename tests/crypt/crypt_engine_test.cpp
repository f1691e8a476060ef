// SPDX-License-Identifier: Apache-2.0
// The crypt engine called as a library, without a command line: every
// crypto choice sealed from a file and opened again, in the raw and the text
// forms, and a wrong key refused before the target holds anything.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fault.h"
#include "crypt/container.h"
#include "crypt/crypt_driver.h"
#include "crypt/crypt_streams.h"
#include "support/process.h"

namespace jorv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kMarker = "--end--";

// A pool of three 256-bit keys, each byte telling its key and place apart.
std::vector<uint8_t> three_keys() {
  std::vector<uint8_t> pool(3 * 32);
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<uint8_t>(i * 7 + 1);
  return pool;
}

std::string patterned(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 + (i >> 9));
  return text;
}

// Seals the file `plain` into `sealed` in `form` under key `index` of `pool`.
void seal(const CipherChoice& choice, const PoolKeys& keys, const std::string& plain,
          CryptForm form, const std::string& sealed) {
  const LayerKeys layers = layer_keys(keys, choice);
  ContainerSealer sealer(choice, layers.key, layers.outer);
  const auto source = open_crypt_input(CryptForm::file, plain, kMarker);
  const auto sink = open_crypt_output(form, sealed, sealer.head_size(), false, kMarker);
  encrypt_stream(*source, *sink, sealer, false);
}

// Opens the raw container file `sealed` into `opened`; returns the choice.
const CipherChoice& open(const PoolKeys& keys, const std::string& sealed,
                         const std::string& opened) {
  ContainerInput input = open_container_input(CryptForm::file, sealed, nullptr,
                                              CryptoChoice::aes_gcm, keys.pool_size == 1);
  const auto target = open_crypt_output(CryptForm::file, opened, 0, true, kMarker);
  return decrypt_container(input, *target, keys, kMarker, false);
}

TEST(CryptEngine, EveryChoiceOpensWhatItSealed) {
  const auto pool = three_keys();
  const PoolKeys keys{pool, 256, 3, 1};
  struct Case {
    std::string word;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"a", 0}, {"a", 1000}, {"x", 1}, {"x", (size_t{5} << 20) + 3}, {"ax", 4096}, {"ax", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + std::to_string(c.size));
    TempDir dir;
    const std::string plaintext = patterned(c.size);
    write_file(dir.file("plain"), plaintext);
    const CipherChoice& choice = *find_cipher_choice(c.word);
    seal(choice, keys, dir.file("plain"), CryptForm::file, dir.file("sealed"));
    EXPECT_EQ(read_file(dir.file("sealed")).size(), plaintext.size() + 2 * choice.iv_size + 16 +
                                                        (choice.cascade ? 2 * kGcmIvSize + 16 : 0));
    EXPECT_EQ(&open(keys, dir.file("sealed"), dir.file("opened")), &choice);
    EXPECT_EQ(read_file(dir.file("opened")), plaintext);
  }
}

// The text form's lines: the IV text, the base64 payload, the marker.
TEST(CryptEngine, TextFormIsThreeLinesEndedByTheMarker) {
  const auto pool = three_keys();
  const PoolKeys keys{pool, 256, 3, 0};
  TempDir dir;
  write_file(dir.file("plain"), "attack at dawn");
  const auto& choice = *find_cipher_choice("a");
  const LayerKeys layers = layer_keys(keys, choice);
  ContainerSealer sealer(choice, layers.key, layers.outer);
  const auto source = open_crypt_input(CryptForm::file, dir.file("plain"), kMarker);
  // Lines go to standard output; this checks where each piece of them ends.
  ::testing::internal::CaptureStdout();
  const auto sink = open_crypt_output(CryptForm::text, "", sealer.head_size(), false, kMarker);
  encrypt_stream(*source, *sink, sealer, false);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(lines.find('\n'), 2 * kGcmIvSize);
  EXPECT_TRUE(lines.ends_with("\n--end--\n")) << lines;
}

TEST(CryptEngine, WrongKeyIsRefusedBeforeTheTargetHoldsAnything) {
  const auto pool = three_keys();
  TempDir dir;
  write_file(dir.file("plain"), patterned(5000));
  for (const std::string word : {"a", "x", "ax"}) {
    SCOPED_TRACE(word);
    seal(*find_cipher_choice(word), {pool, 256, 3, 0}, dir.file("plain"), CryptForm::file,
         dir.file("sealed"));
    try {
      open({pool, 256, 3, 2}, dir.file("sealed"), dir.file("opened"));
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_EQ(fault_of(e), Fault::tag_mismatch);
      EXPECT_STREQ(e.what(), "HashVerificationFilter: message hash or MAC not valid");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("opened")));
  }
}

TEST(CryptEngine, KeysThePoolCannotGiveAreRefused) {
  const auto pool = three_keys();
  struct Case {
    PoolKeys keys;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{}, 256, 3, 0}, "No key available for the crypt operation."},
      {{pool, 0, 3, 0}, "No key available for the crypt operation."},
      {{pool, 256, 3, 3}, "Key index outside the key pool."},
      {{pool, 256, 3, -1}, "Key index outside the key pool."},
      {{ByteView(pool).first(64), 256, 3, 2}, "Key index outside the key pool."},
  };
  for (const Case& c : cases) {
    try {
      layer_keys(c.keys, *find_cipher_choice("a"));
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A file system with room for one result of `size` bytes and a little more,
// mounted for the life of the object where root may mount one.
class SmallDisk {
 public:
  explicit SmallDisk(size_t size) : path_(dir_.file("disk")) {
    std::filesystem::create_directory(path_);
    const std::string options = "size=" + std::to_string(size + size / 2 + (64 << 10));
    mounted_ = ::mount("small", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

// A container that fits several readings is opened into a file with the room
// of one result: the reading that cannot verify under the pool's keys gets
// none, and where two can, the second is given room only once the first's
// result has gone. Among them: a cascade container under a pool of several
// keys and under one key, and an XChaCha20-Poly1305 container under one key
// whose plaintext starts as an inner IV text would.
TEST(CryptEngine, SeveralReadingsNeedTheRoomOfOneResult) {
  constexpr size_t kSize = size_t{6} << 20;
  const SmallDisk disk(kSize);
  if (!disk.mounted()) GTEST_SKIP() << "no room-limited file system can be mounted here";
  const auto pool = three_keys();
  struct Case {
    std::string word;
    PoolKeys keys;
    std::string start;  // of the plaintext
  };
  const std::vector<Case> cases = {
      {"ax", PoolKeys{pool, 256, 3, 1}, ""},
      {"ax", PoolKeys{std::span(pool).first(32), 256, 1, 0}, ""},
      {"x", PoolKeys{std::span(pool).first(32), 256, 1, 0}, std::string(32, 'e')},
      {"x", PoolKeys{pool, 256, 3, 2}, std::string(32, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + std::to_string(c.keys.pool_size));
    TempDir dir;
    const std::string plaintext = c.start + patterned(kSize - c.start.size());
    write_file(dir.file("plain"), plaintext);
    const CipherChoice& choice = *find_cipher_choice(c.word);
    seal(choice, c.keys, dir.file("plain"), CryptForm::file, dir.file("sealed"));
    std::filesystem::remove(disk.file("opened"));
    EXPECT_EQ(&open(c.keys, dir.file("sealed"), disk.file("opened")), &choice);
    EXPECT_TRUE(read_file(disk.file("opened")) == plaintext);
  }
}

}  // namespace
}  // namespace jorv
