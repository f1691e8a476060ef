// SPDX-License-Identifier: Apache-2.0

#include "crypt/bulk_buffer.h"

#include <cryptopp/misc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace jorv {
namespace {

constexpr size_t kHugePage = size_t{2} << 20, kPage = size_t{4} << 10;

size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

// Maps a huge page more than needed and gives back what lies before the
// first 2 MiB boundary and after the end.
BulkBuffer::BulkBuffer(size_t size) : size_(size), mapped_(round_up(size, kPage)) {
  if (size == 0) return;
  const size_t extra = mapped_ + kHugePage;
  void* start = ::mmap(nullptr, extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = round_up(first, kHugePage);
  if (aligned > first) ::munmap(start, aligned - first);
  const size_t after = extra - (aligned - first) - mapped_;
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + mapped_), after);
  data_ = reinterpret_cast<char*>(aligned);
  ::madvise(data_, mapped_, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
  ::madvise(data_, mapped_, MADV_DONTDUMP);  // it may hold plaintext
}

BulkBuffer::~BulkBuffer() { release(); }

BulkBuffer::BulkBuffer(BulkBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

BulkBuffer& BulkBuffer::operator=(BulkBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void BulkBuffer::release() {
  if (!data_) return;
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(data_), size_);
  ::munmap(data_, mapped_);
  data_ = nullptr;
}

}  // namespace jorv
