// SPDX-License-Identifier: Apache-2.0
// The harvest modes on uniform images: the bytes each rule makes from a
// known pixel, how many bytes it appends and how many pixels it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/encoding.h"
#include "harvest/harvest_support.h"

namespace jorv {
namespace {

std::string repeat(const std::string& hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex;
  return out;
}

std::string hex(const SecureBytes& bytes) {
  return to_hex_string(bytes.data(), bytes.data() + bytes.size());
}

// A run over a 40 x 40 image whose every pixel is `pixel`.
std::unique_ptr<Tessaret> uniform_run(uint32_t pixel) {
  auto t = testing::run_with_pin("123456");
  testing::fill(t->image, 40, 40, testing::uniform_rgb(1600, pixel));
  t->total_pixels = 1600;
  return t;
}

void harvest_with(Tessaret& t, const std::string& mode, int bits, int64_t pool) {
  t.key_bits = bits;
  t.set_mode(mode);
  t.pool_size = pool;
  t.process_pin();
  (t.*t.harvesters.at(t.mode))(WalkThreads::one);
}

TEST(Modes, BytesAndPixelsOfEachRule) {
  // The pixel r = 0xA5, g = 0x3C, b = 0x7E: r ^ g ^ b = 0xE7 (odd parity);
  // lowmerge bytes A5, 74, 2E by phase; product byte A8.
  struct Case {
    std::string mode;
    int bits;
    int64_t pool;
    uint64_t pixels;
    std::string bytes;
  };
  const std::string rgb = "a53c7e";
  const std::vector<Case> cases = {
      {"lowxor", 96, 1, 288, repeat("ff", 12)},
      {"lowxor", 256, 1, 768, repeat("ff", 32)},
      {"pixelxor", 96, 1, 36, repeat("e700", 6)},  // never reset: E7, then E7 ^ E7
      {"pixelxor", 256, 2, 192, repeat("e700", 32)},
      {"lowmerge", 96, 1, 12, repeat("a5742e", 4)},
      {"lowmerge", 128, 1, 16, repeat("a5742e", 5) + "a5"},
      {"product", 256, 1, 32, repeat("a8", 32)},
      {"colorcode", 128, 1, 6, repeat(rgb, 6)},
      {"colorcode", 128, 2, 12, repeat(rgb, 12)},
      {"colorcode", 256, 1, 11, repeat(rgb, 10) + "a53c"},
      {"colorcode", 256, 2, 22, repeat(rgb, 21) + "a5"},
      {"colorcode", 256, 3, 33, repeat(rgb, 33)},  // 99 bytes: 3 past the last key
      // 96 and 192 bits: one more pixel completes the last key.
      {"colorcode", 96, 1, 5, repeat(rgb, 3) + "a5" + "a53c"},
      {"colorcode", 96, 2, 9, repeat(rgb, 7) + "a53c" + "a5"},
      {"colorcode", 96, 3, 12, repeat(rgb, 12)},
      {"colorcode", 192, 1, 9, repeat(rgb, 7) + "a53c" + "a5"},
      {"colorcode", 192, 2, 17, repeat(rgb, 15) + "a5" + "a53c"},
      {"simplepix", 96, 1, 4, repeat(rgb, 4)},
      {"simplepix", 96, 2, 8, repeat(rgb, 8)},
      {"simplepix", 128, 1, 6, repeat(rgb, 5) + "a5"},
  };
  for (const auto& c : cases) {
    auto t = uniform_run(0x7E3CA5);
    harvest_with(*t, c.mode, c.bits, c.pool);
    EXPECT_EQ(hex(t->key_pool), c.bytes) << c.mode << " " << c.bits << " x" << c.pool;
    EXPECT_EQ(t->visited.size(), c.pixels) << c.mode << " " << c.bits << " x" << c.pool;
  }
}

TEST(Modes, EmptyPoolTakesNoPixelInAnyMode) {
  for (const char* mode : {"lowxor", "pixelxor", "lowmerge", "product", "colorcode", "simplepix"}) {
    for (const int bits : {96, 192, 256}) {
      auto t = uniform_run(0x7E3CA5);
      harvest_with(*t, mode, bits, 0);
      EXPECT_TRUE(t->key_pool.empty()) << mode;
      EXPECT_EQ(t->visited.size(), 0u) << mode;
    }
  }
}

TEST(Modes, ProductCountsZeroChannelsAsOne) {
  struct Case {
    uint32_t pixel;
    std::string byte;
  };
  for (const auto& c : std::vector<Case>{{0x000000, "01"}, {0x7E00A5, "36"}, {0x0000A5, "a5"}}) {
    auto t = uniform_run(c.pixel);
    harvest_with(*t, "product", 96, 1);
    EXPECT_EQ(hex(t->key_pool), repeat(c.byte, 12)) << std::hex << c.pixel;
  }
}

TEST(Modes, LowxorParityOfEvenPixelsGivesZeroBits) {
  auto t = uniform_run(0x030000);  // r ^ g ^ b = 3: odd, but three of them XOR to 3 again
  harvest_with(*t, "lowxor", 96, 1);
  EXPECT_EQ(hex(t->key_pool), repeat("ff", 12));
  auto even = uniform_run(0x060000);
  harvest_with(*even, "lowxor", 96, 1);
  EXPECT_EQ(hex(even->key_pool), repeat("00", 12));
}

TEST(Modes, EachCallStartsItsPhaseAndAccumulatorAfresh) {
  auto t = uniform_run(0x7E3CA5);
  harvest_with(*t, "lowmerge", 128, 1);
  t->harvest_lowmerge();  // no new walk: appends after the first call's bytes
  EXPECT_EQ(hex(t->key_pool), repeat(repeat("a5742e", 5) + "a5", 2));
  auto p = uniform_run(0x7E3CA5);
  harvest_with(*p, "pixelxor", 96, 1);
  p->harvest_pixelxor();
  EXPECT_EQ(hex(p->key_pool), repeat("e700", 12));
}

}  // namespace
}  // namespace jorv
