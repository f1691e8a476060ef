// SPDX-License-Identifier: Apache-2.0
// The memory the JPEG decoder asks of the system comes from this program's
// functions, not the library's: large buffers start on a huge page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/huge_pages.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

extern "C" void* jpeg_get_large(j_common_ptr cinfo, size_t bytes);
extern "C" void jpeg_free_large(j_common_ptr cinfo, void* object, size_t bytes);

namespace jorv {
namespace {

TEST(JpegMemory, LargeBuffersStartOnAHugePage) {
  // The library's own function returns plain malloc memory, which no
  // allocator of this size aligns to 2 MiB.
  const size_t bytes = 3 * kHugePageBytes + 100;
  void* buffer = jpeg_get_large(nullptr, bytes);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % kHugePageBytes, 0u);
  jpeg_free_large(nullptr, buffer, bytes);
}

TEST(JpegMemory, NoRoomIsANullPointerForTheLibraryToReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stops the program at an allocation it cannot make";
#endif
  EXPECT_EQ(jpeg_get_large(nullptr, SIZE_MAX / 2), nullptr);
}

}  // namespace
}  // namespace jorv
