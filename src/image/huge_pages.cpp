// SPDX-License-Identifier: Apache-2.0

#include "image/huge_pages.h"

#include <sys/mman.h>

#include <new>

namespace jorv {
namespace {

// Memory below a huge page, in the kernel's default small pages.
std::unique_ptr<uint8_t[], FreeDeleter> allocate_small_pages(size_t bytes) {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (!memory) throw std::bad_alloc();
  return std::unique_ptr<uint8_t[], FreeDeleter>(static_cast<uint8_t*>(memory));
}

}  // namespace

std::unique_ptr<uint8_t[], FreeDeleter> allocate_huge_pages(size_t bytes) {
  if (bytes < kHugePageBytes) return allocate_small_pages(bytes);
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePageBytes, bytes) != 0) throw std::bad_alloc();
  // Only a hint: where huge pages are off or short, small pages serve.
  madvise(memory, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
  return std::unique_ptr<uint8_t[], FreeDeleter>(static_cast<uint8_t*>(memory));
}

void populate_for_writing(void* memory, size_t bytes) {
  madvise(memory, bytes, MADV_POPULATE_WRITE);
}

}  // namespace jorv
