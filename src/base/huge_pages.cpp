// SPDX-License-Identifier: Apache-2.0

#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace jorv {
namespace {

constexpr size_t kPageBytes = size_t{4} << 10;

size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// What map_pages maps for `bytes`: whole small pages.
size_t mapped_size(size_t bytes) { return round_up(bytes == 0 ? 1 : bytes, kPageBytes); }

}  // namespace

// Below a huge page, any page boundary serves. Above, a huge page more than
// needed is mapped and what lies before the first 2 MiB boundary and after
// the end is given back.
void* map_pages(size_t bytes) {
  const size_t mapped = mapped_size(bytes);
  const bool huge = bytes >= kHugePageBytes;
  const size_t extra = huge ? mapped + kHugePageBytes : mapped;
  void* start = ::mmap(nullptr, extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return start;
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = round_up(first, kHugePageBytes);
  if (aligned > first) ::munmap(start, aligned - first);
  const size_t after = extra - (aligned - first) - mapped;
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + mapped), after);
  auto* memory = reinterpret_cast<void*>(aligned);
  // Only a hint: where huge pages are off or short, small pages serve.
  ::madvise(memory, bytes / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
  return memory;
}

void unmap_pages(void* memory, size_t bytes) noexcept {
  if (memory) ::munmap(memory, mapped_size(bytes));
}

void HugePagesDeleter::operator()(void* memory) const noexcept {
  if (bytes >= kHugePageBytes) {
    unmap_pages(memory, bytes);
  } else {
    std::free(memory);
  }
}

std::unique_ptr<uint8_t[], HugePagesDeleter> allocate_huge_pages(size_t bytes) {
  void* memory = bytes >= kHugePageBytes ? map_pages(bytes) : std::malloc(bytes == 0 ? 1 : bytes);
  if (!memory) throw std::bad_alloc();
  return {static_cast<uint8_t*>(memory), HugePagesDeleter{bytes}};
}

void populate_for_writing(void* memory, size_t bytes) {
  madvise(memory, bytes, MADV_POPULATE_WRITE);
}

}  // namespace jorv
