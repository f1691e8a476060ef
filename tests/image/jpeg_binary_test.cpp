// SPDX-License-Identifier: Apache-2.0
// The program decodes JPEG files with the decoder built into it, for its whole
// life: the golden JPEGs give the program the keys their golden pixels give.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "crypt/encoding.h"
#include "harvest/harvest_support.h"
#include "image_fixtures.h"

namespace jorv {
namespace {

std::string command_output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, got);
  return out;
}

TEST(JpegBinary, DecoderIsBuiltIn) {
  const std::string libraries = command_output("ldd '" TESSARET_BINARY "' 2>&1");
  ASSERT_NE(libraries, "");
  EXPECT_EQ(libraries.find("libjpeg"), std::string::npos) << libraries;
  EXPECT_TRUE(testing::matches(jpeg_decoder_version(), "#.#.#")) << jpeg_decoder_version();
}

// Keys of the simplepix pool harvested here from the golden pixels.
std::string expected_keys(const testing::Decoded& d, int pool) {
  auto t = testing::run_with_pin("123456");
  testing::fill(t->image, 101, 67,
                std::string(reinterpret_cast<const char*>(d.pixels.get()), 101 * 67 * 3));
  t->total_pixels = t->image.size();
  t->set_mode("simplepix");
  t->pool_size = pool;
  t->process_pin();
  t->harvest_simplepixel();
  std::string keys;
  for (int i = 0; i < pool; ++i) {
    const uint8_t* key = t->key_pool.data() + i * 32;
    keys += to_hex_string(key, key + 32) + "\n";
  }
  return keys;
}

TEST(JpegBinary, ProgramDecodesTheGoldenPixels) {
  for (const auto& g : testing::golden_jpegs()) {
    const std::string path = testing::image_fixture(g.file);
    const testing::Decoded d = testing::decode_jpeg(testing::read_file(path));
    ASSERT_NE(d.pixels, nullptr) << g.file;
    ASSERT_EQ(testing::sha256_hex(d.pixels.get(), 101 * 67 * 3), g.sha256) << g.file;
    const auto r = testing::run_tessaret(
        {"-p", "123456", "-m", "simplepix", "-o", "100", "-s", "0:100h", path});
    ASSERT_EQ(r.status, 0) << g.file << "\n" << r.err;
    EXPECT_EQ(r.out, expected_keys(d, 100)) << g.file;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << g.file << "\n" << r.err;
  }
}

}  // namespace
}  // namespace jorv
