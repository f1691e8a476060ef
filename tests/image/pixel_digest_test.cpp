// SPDX-License-Identifier: Apache-2.0
// Pixel digests taken on a second thread while the rows are still being
// written must equal the digest of the finished raster.
#include "image/pixel_digest.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"

namespace jorv {
namespace {

using testing::sha256_hex;
using testing::TempDir;

std::string hex(const Sha256Digest& d) { return to_hex_string(d.data(), d.data() + d.size()); }

// Bytes that differ from position to position, so a skipped or repeated
// piece changes the digest.
std::vector<uint8_t> numbered_bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  return bytes;
}

TEST(PixelDigest, PiecesPublishedInAnyStepsGiveTheWholeDigest) {
  const std::vector<uint8_t> bytes = numbered_bytes((size_t{3} << 20) + 5);
  const size_t n = bytes.size();
  const std::vector<std::vector<size_t>> schedules = {
      {},                                    // nothing before finish()
      {n},                                   // everything at once
      {1, 63, 64, 65, 4099, 200000, n - 1},  // uneven, block boundaries crossed
      {n / 2, n / 2, n / 2 + 1},             // the same point published twice
  };
  for (const auto& schedule : schedules) {
    PixelDigest digest(bytes.data(), n);
    for (size_t ready : schedule) digest.publish(ready);
    std::chrono::nanoseconds elapsed{-1};
    EXPECT_EQ(hex(digest.finish(&elapsed)), sha256_hex(bytes.data(), n)) << schedule.size();
    EXPECT_GT(elapsed.count(), 0);
  }
}

TEST(PixelDigest, RowByRowAsADecoderWritesThem) {
  const size_t row = 4000 * 3, rows = 300;
  std::vector<uint8_t> raster(row * rows);
  const std::vector<uint8_t> source = numbered_bytes(raster.size());
  PixelDigest digest(raster.data(), raster.size());
  for (size_t r = 0; r < rows; ++r) {
    std::copy_n(source.begin() + r * row, row, raster.begin() + r * row);
    digest.publish((r + 1) * row);
  }
  std::chrono::nanoseconds elapsed{0};
  EXPECT_EQ(hex(digest.finish(&elapsed)), sha256_hex(source.data(), source.size()));
}

// Beside other readers, hashing runs on a core only once one is free: none
// at all, one from the start, or one freed half way. The digest is the same,
// and the core taken goes back.
TEST(PixelDigest, OnACoreOnlyWhenOneIsFree) {
  const std::vector<uint8_t> bytes = numbered_bytes((size_t{4} << 20) + 7);
  const size_t n = bytes.size();
  struct Case {
    unsigned free_at_start;
    bool freed_half_way;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{0, true}}) {
    CoreShare cores(c.free_at_start);
    PixelDigest digest(bytes.data(), n, &cores);
    digest.publish(n / 4);
    if (c.freed_half_way) cores.give_back();
    digest.publish(n / 2);
    digest.publish(n - 1);
    std::chrono::nanoseconds elapsed{-1};
    EXPECT_EQ(hex(digest.finish(&elapsed)), sha256_hex(bytes.data(), n));
    const unsigned free_after = c.free_at_start + (c.freed_half_way ? 1 : 0);
    for (unsigned i = 0; i < free_after; ++i) EXPECT_TRUE(cores.try_take()) << i;
    EXPECT_FALSE(cores.try_take());
  }
}

TEST(PixelDigest, SmallAndEmptyBuffersAreHashedAtFinish) {
  const std::vector<uint8_t> bytes = numbered_bytes(1000);
  for (size_t size : {size_t{0}, size_t{1}, bytes.size()}) {
    PixelDigest digest(bytes.data(), size);
    std::chrono::nanoseconds elapsed{-1};
    EXPECT_EQ(hex(digest.finish(&elapsed)), sha256_hex(bytes.data(), size)) << size;
    EXPECT_GE(elapsed.count(), 0);
  }
}

// Abandons digests of 4 MiB, waiting for more bytes after none and after half
// of them were published, the unpublished half unreadable; then exits with
// status 0. A digest that read past what was published dies of SIGSEGV; one
// that waited for the rest, of the alarm.
[[noreturn]] void abandon_half_published_digests() {
  constexpr size_t kSize = size_t{4} << 20, kHalf = kSize / 2;
  void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) std::_Exit(2);
  auto* bytes = static_cast<uint8_t*>(mapped);
  const std::vector<uint8_t> numbered = numbered_bytes(kHalf);
  std::copy(numbered.begin(), numbered.end(), bytes);
  if (::mprotect(bytes + kHalf, kHalf, PROT_NONE) != 0) std::_Exit(3);
  ::alarm(20);
  for (size_t published : {size_t{0}, kHalf}) {
    PixelDigest digest(bytes, kSize);
    digest.publish(published);
    // Time for the thread to hash what it has and wait for more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::_Exit(0);
}

TEST(PixelDigest, AbandonedDigestStopsAtWhatWasPublished) {
  // A decode that fails half-way destroys the digest unfinished; destruction
  // must neither hang waiting for the rest nor read past what was published.
  EXPECT_EXIT(abandon_half_published_digests(), ::testing::ExitedWithCode(0), "");
}

TEST(PixelDigest, JpegReaderDigestIsThatOfTheUprightPixels) {
  // 1.5 MB of pixels: large enough to be hashed while decoding when upright.
  TempDir dir;
  ASSERT_TRUE(testing::make_sample_image(dir.file("sample.jpg"), 1000, 500));
  const std::string jpeg = testing::read_file(dir.file("sample.jpg"));
  for (uint16_t orientation : {1, 3, 6, 8}) {
    testing::write_file(
        dir.file("photo.jpg"),
        testing::insert_after_start(jpeg, testing::exif_orientation_segment(orientation)));
    Pixmap hashed, plain;
    ASSERT_TRUE(hashed.from_jpg(dir.file("photo.jpg"), kMaxTotalPixels, true)) << orientation;
    ASSERT_TRUE(plain.from_jpg(dir.file("photo.jpg"))) << orientation;
    EXPECT_EQ(testing::raster_of(hashed), testing::raster_of(plain)) << orientation;
    EXPECT_EQ(to_hex_string(hashed.digest.data(), hashed.digest.data() + 32),
              sha256_hex(plain.data(), plain.size() * 3))
        << orientation;
    EXPECT_GT(hashed.digest_time.count(), 0) << orientation;
  }
}

}  // namespace
}  // namespace jorv
