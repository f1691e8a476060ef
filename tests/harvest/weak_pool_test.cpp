// SPDX-License-Identifier: Apache-2.0
// Plainly degenerate key pools are refused for encryption, warned about in a
// key report, and never found in a photograph or image of our fixtures.
#include "harvest/weak_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harvest/harvest_support.h"

namespace jorv {
namespace {

// Key pools are judged at three depths here. Hand-built pools go straight to weak_pool_reason(),
// which must name the right reason or none. Pools harvested from fixture images are then checked
// key by key with the byte-value and pattern predicates and a running count of repeats, to guard
// against false alarms. Finally the whole program runs on flat grey images: encryption must be
// refused, while a key report and a decryption only warn. The pools built from generated bytes use
// fixed seeds, so each run sees the same ones.
std::vector<uint8_t> random_pool(size_t bytes, uint32_t seed) {
  std::mt19937 bits(seed);
  std::vector<uint8_t> pool(bytes);
  for (auto& b : pool) b = static_cast<uint8_t>(bits());
  return pool;
}

// `key_bytes` cuts the pool into keys and `used` holds the indices of the selected ones, two of
// them for a cascade.
std::optional<std::string_view> reason(const std::vector<uint8_t>& pool, size_t key_bytes,
                                       std::vector<uint64_t> used) {
  return weak_pool_reason(pool, key_bytes, used);
}

TEST(WeakPool, PlainlyDegenerateKeysAndPools) {
  constexpr std::string_view few = "the selected key is made of very few distinct byte values";
  constexpr std::string_view pattern = "the selected key repeats a short pattern of bytes";
  constexpr std::string_view thrice = "the selected key occurs three times or more in the key pool";
  constexpr std::string_view repeats = "most keys of the key pool repeat one another";
  // copied(2) overwrites keys 7 and 8, so key 3 stands at 3, 7 and 8, three times; copied(1)
  // leaves it at 3 and 7. The ten keys leave room for three copies at most.
  auto copied = [](int copies) {  // key 3 copied over keys 7, 8, ...
    std::vector<uint8_t> pool = random_pool(32 * 10, 1);
    for (int k = 0; k < copies; ++k)
      std::copy_n(pool.begin() + 32 * 3, 32, pool.begin() + 32 * (7 + k));
    return pool;
  };
  // Key 1 fills places 1 to 9, leaving two distinct keys among ten. The table selects key 0, which
  // occurs once, so that only the rule about the pool as a whole can apply.
  std::vector<uint8_t> mostly_one = random_pool(32 * 10, 2);
  for (int k = 2; k < 10; ++k)
    std::copy_n(mostly_one.begin() + 32, 32, mostly_one.begin() + 32 * k);
  std::vector<uint8_t> two_values(32), three_values(32), period_8(32), period_9(32);
  const std::vector<uint8_t> random_bytes = random_pool(9, 6);
  // The keys sit on either side of each limit. Two values in 32 bytes count as few, three do not
  // and fall to the pattern rule. A period of 8 fits four times into 32 bytes and is flagged; a
  // period of 9 does not fit four times and passes.
  for (size_t i = 0; i < 32; ++i) {
    two_values[i] = static_cast<uint8_t>(i * 7 % 2 * 0x51);  // one value per 16 bytes
    three_values[i] = static_cast<uint8_t>(i % 3 * 0x47);
    period_8[i] = random_bytes[i % 8];  // a quarter of the key, repeated
    period_9[i] = random_bytes[i % 9];
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> pool;
    size_t key_bytes;
    std::vector<uint64_t> used;
    std::optional<std::string_view> expected;
  };
  // Where several reasons hold, the expected one shows which takes precedence: the all-zero pool
  // also repeats its keys, and the two-value key also has a pattern, yet both give `few`. A triple
  // counts only if selected: with copied(2), index 4 passes, while {6, 7} is caught through its
  // second index. The last pool has 127 bytes, three whole keys and 31 bytes over.
  const std::vector<Case> cases = {
      {"random 12-byte keys", random_pool(12 * 1000, 3), 12, {5}, std::nullopt},
      {"random 32-byte keys, two used", random_pool(32 * 1000, 4), 32, {999, 0}, std::nullopt},
      {"all zero", std::vector<uint8_t>(32 * 4), 32, {2}, few},
      {"a 12-byte key of one value", std::vector<uint8_t>(12, 0x80), 12, {0}, few},
      {"32 bytes of two values", two_values, 32, {0}, few},
      {"32 bytes of three values in a pattern of 3", three_values, 32, {0}, pattern},
      {"a pattern of 8 bytes repeated", period_8, 32, {0}, pattern},
      {"a pattern of 9 bytes repeated", period_9, 32, {0}, std::nullopt},
      {"selected key three times", copied(2), 32, {3}, thrice},
      {"selected key twice", copied(1), 32, {3}, std::nullopt},
      {"the cascade's second key three times", copied(2), 32, {6, 7}, thrice},
      {"another key three times", copied(2), 32, {4}, std::nullopt},
      {"most keys the same", mostly_one, 32, {0}, repeats},
      {"bytes past the last key ignored", random_pool(32 * 3 + 31, 5), 32, {2}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(c.pool, c.key_bytes, c.used), c.expected) << c.name;
}

// Every key of the largest pool, so the selected key of every pool size and
// every index: none may be made of few byte values, and none may repeat.
void expect_no_weak_key(const std::string& path, const std::string& pin) {
  for (const int bits : {96, 128, 192, 256}) {
    for (const char* mode :
         {"lowxor", "pixelxor", "lowmerge", "product", "colorcode", "simplepix"}) {
      // A new run object for each size and mode, because load() adds to total_pixels, from which
      // the pool size is computed below.
      auto t = testing::run_with_pin(pin);
      // Leaves the whole function, not just this round: size and mode are set after loading, so
      // they cannot change the outcome.
      if (!t->load(path, t->image, false)) return;  // a kind we do not read
      t->key_bits = bits;
      t->set_mode(mode);
      // Computed after the key size and mode are set, and rounded down. With 4 pixels per key, for
      // example, 160 x 120 pixels would give 19200 / 4 / 2 = 2400 keys.
      t->pool_size = static_cast<int64_t>(t->total_pixels / t->pixels_per_key / 2);
      // The image is too small for even one key here; another size or mode may still get some.
      if (t->pool_size == 0) continue;
      // Pool size and PIN are settled before the harvester runs. That is a member function looked
      // up by mode, and the loop below reads the keys it leaves in key_pool.
      t->process_pin();
      (t.get()->*t->harvesters.at(t->mode))(WalkThreads::one);
      const size_t key_bytes = static_cast<size_t>(bits / 8);
      const std::string where = path + " " + mode + " " + std::to_string(bits);
      // Occurrences so far of each key, started afresh for each combination of size and mode.
      std::map<std::string, int> seen;
      for (int64_t i = 0; i < t->pool_size; ++i) {
        // Key i starts at byte i * key_bytes: with 256 bits, key 3 is bytes 96 to 127.
        const std::span<const uint8_t> key(t->key_pool.data() + i * key_bytes, key_bytes);
        EXPECT_FALSE(has_few_byte_values(key)) << where << " key " << i;
        EXPECT_FALSE(repeats_short_pattern(key)) << where << " key " << i;
        // The increment counts the present key too, so its third occurrence fails. It also enters
        // the key into `seen`, which the next check relies on.
        EXPECT_LE(++seen[std::string(key.begin(), key.end())], 2) << where << " key " << i;
        // Checked after each key, so every shorter pool is covered as well: of the first 5 keys,
        // at least 3 must be distinct.
        EXPECT_GE(seen.size() * 2, static_cast<size_t>(i + 1)) << where << " pool " << i + 1;
      }
    }
  }
}

TEST(WeakPool, NoFixtureImageIsFlagged) {
  std::vector<std::string> paths;
  for (const char* folder : {"harvest", "image"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(TESSARET_FIXTURES) + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ppm" || ext == ".png" || ext == ".jpg") paths.push_back(entry.path().string());
    }
  }
  testing::TempDir dir;
  for (const auto& [w, h] : {std::pair{160, 120}, std::pair{320, 240}}) {
    const std::string sample = dir.file("sample" + std::to_string(w) + ".jpg");
    ASSERT_TRUE(testing::make_sample_image(sample, w, h));
    paths.push_back(sample);
  }
  for (const std::string& path : paths) {
    // Two PINs, four key sizes and six modes: up to 48 pools from each image.
    for (const char* pin : {"123456", "908172"}) expect_no_weak_key(path, pin);
  }
}

constexpr const char* kModes[] = {"lowxor",  "pixelxor",  "lowmerge",
                                  "product", "colorcode", "simplepix"};

// A flat grey 640 x 480 image: every key of every mode is guessable.
TEST(WeakPool, FlatGreyImageIsRefusedForEncryptionInEveryMode) {
  testing::TempDir dir;
  const std::string grey = dir.file("grey.ppm"), plain = dir.file("plain.txt");
  testing::write_ppm(grey, 640, 480, std::string(640 * 480 * 3, '\x80'));
  testing::write_file(plain, "secret");
  for (const char* mode : kModes) {
    for (const char* crypto : {"a", "ax"}) {
      const auto r = testing::run_tessaret({"-p", "123456", "-m", mode, "-o", "0", "-c", crypto,
                                            "-e", "-ff", "-t", plain, "-u", dir.file("out"), grey});
      EXPECT_EQ(r.status, 1) << mode;
      EXPECT_EQ(r.out, "") << mode;
      // The reason itself is left open, as it may differ between modes; only the fixed text before
      // and after it is compared.
      EXPECT_NE(r.err.find("Exception: Refusing to encrypt: the selected key "), std::string::npos)
          << mode << "\n"
          << r.err;
      EXPECT_TRUE(r.err.ends_with(". Choose a photograph with more detail, or give more images.\n"))
          << mode << "\n"
          << r.err;
      // The refusal must come before the key is printed and before the output file is created. As
      // all rounds share the path "out", a file left by one would fail the later ones too.
      EXPECT_EQ(r.err.find("Selected key="), std::string::npos) << mode;
      EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << mode;
    }
  }
}

// A key report ends with one warning, and a file encrypted with such a key
// (given directly) still decrypts with the image.
TEST(WeakPool, ReportWarnsAndDecryptionIsNeverRefused) {
  testing::TempDir dir;
  const std::string grey = dir.file("grey.ppm");
  testing::write_ppm(grey, 64, 48, std::string(64 * 48 * 3, '\x80'));
  for (const char* mode : kModes) {
    const auto report = testing::run_tessaret(
        {"-p", "123456", "-m", mode, "-o", "1", "-a", "256", "-n", "0", "-s", "0:1h", grey});
    ASSERT_EQ(report.status, 0) << mode << report.err;
    const auto lines = testing::lines(report.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Warning: weak keys: the selected key is made of very few distinct byte values. "
              "Choose a photograph with more detail, or give more images.")
        << mode;
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("PRNG duplicates=")) << mode;
    // 256 bits are 64 hex digits; whatever follows them in the report is cut off.
    const std::string key = report.out.substr(0, 64);
    testing::write_file(dir.file("plain"), "stored before the check");
    // The key is given directly, without an image, so this encryption must succeed although the
    // key is weak.
    const auto seal = testing::run_tessaret(
        {"-k", key, "-e", "-ff", "-t", dir.file("plain"), "-u", dir.file("sealed")});
    ASSERT_EQ(seal.status, 0) << mode << seal.err;
    // Removes the result of the previous mode, which could otherwise pass for this one's. On the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(dir.file("opened"));
    // Mode, PIN and the other key options repeat those of the report, so that the same key is
    // harvested again.
    const auto open =
        testing::run_tessaret({"-p", "123456", "-m", mode, "-o", "1", "-a", "256", "-n", "0", "-d",
                               "-ff", "-t", dir.file("sealed"), "-u", dir.file("opened"), grey});
    EXPECT_EQ(open.status, 0) << mode << open.err;
    EXPECT_EQ(testing::read_file(dir.file("opened")), "stored before the check") << mode;
    EXPECT_NE(open.err.find("Warning: weak keys: "), std::string::npos) << mode;
  }
}

}  // namespace
}  // namespace jorv
