// SPDX-License-Identifier: Apache-2.0

#include "crypt/bulk_buffer.h"

#include <cryptopp/misc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#include "base/huge_pages.h"

namespace jorv {

// The memory may hold plaintext: it is left out of core dumps.
BulkBuffer::BulkBuffer(size_t size) : size_(size) {
  // Nothing is mapped for size 0: data_ stays null, which release() skips.
  if (size == 0) return;
  data_ = static_cast<char*>(map_pages(size));
  ::madvise(data_, size, MADV_DONTDUMP);
}

BulkBuffer::~BulkBuffer() { release(); }

// The source is left null and empty, so its destructor does not unmap pages now owned here.
BulkBuffer::BulkBuffer(BulkBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

BulkBuffer& BulkBuffer::operator=(BulkBuffer&& other) noexcept {
  // Without this check, a self-move would unmap the buffer it is meant to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void BulkBuffer::release() {
  if (!data_) return;
  // The wipe needs the pages still mapped, so it precedes unmapping.
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(data_), size_);
  unmap_pages(data_, size_);
  data_ = nullptr;
}

}  // namespace jorv
