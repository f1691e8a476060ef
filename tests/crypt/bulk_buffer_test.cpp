// SPDX-License-Identifier: Apache-2.0

#include "crypt/bulk_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace jorv {
namespace {

// Every size is whole, zero-filled and writable to its last byte, whether or
// not it fills its pages; a moved buffer leaves its source empty.
TEST(BulkBuffer, GivesZeroedWritableBytesOfAnySize) {
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{4097}, size_t{2} << 20,
                            (size_t{2} << 20) + 48, (size_t{5} << 20) + 1}) {
    BulkBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + size, [](char c) { return c == 0; }))
        << size;
    std::fill_n(buffer.data(), size, 'x');
    BulkBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(moved.size(), size);
    EXPECT_EQ(moved.data()[size - 1], 'x') << size;
  }
}

}  // namespace
}  // namespace jorv
