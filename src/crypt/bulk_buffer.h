// SPDX-License-Identifier: Apache-2.0
// Buffers for the bulk of a crypt run: pieces of plaintext and container
// bytes, a few MiB in all.
#pragma once

#include <cstddef>

namespace jorv {

// A zero-filled buffer of `size` bytes from map_pages (base/huge_pages.h),
// in 2 MiB pages where the system allows it, so that it is touched at one fault per 2 MiB rather
// than one per 4 KiB. It may hold plaintext: it is left out of core dumps and wiped before it is
// freed.
class BulkBuffer {
 public:
  // Throws std::bad_alloc.
  explicit BulkBuffer(size_t size);
  ~BulkBuffer();
  BulkBuffer(BulkBuffer&& other) noexcept;
  BulkBuffer& operator=(BulkBuffer&& other) noexcept;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace jorv
